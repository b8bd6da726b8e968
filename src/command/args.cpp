// The command line of `tolvane`, declared with CLI11. CLI11's exceptions stop here: every
// outcome is either a parsed command or the text and status the entry point should emit.
#include "command/args.hpp"

#include <CLI/CLI.hpp>

#include <vector>

namespace tolvane::command {

namespace {

using cmdline::config_source;
using cmdline::default_config;
using cmdline::exit_for;
using cmdline::help_text;
using cmdline::usage_error;

constexpr const char* description =
    "Obtain publicly available information from CSE & distribute to subscribers";
constexpr const char* version_line = "tolvane " TOLVANE_VERSION;

// Accepts only "%Y-%m-%d" naming a day that exists; 2025-02-30 is refused here, so a bad
// date is a command-line error rather than a failure of the subcommand.
const CLI::Validator calendar_date(
    [](std::string& text) -> std::string {
      // An empty return accepts the text; any other string refuses it and becomes a parse error.
      if (date::parse_date(text)) return {};
      return "invalid calendar date \"" + text + "\" (expected YYYY-MM-DD)";
    },
    "", "calendar date");

// Dereferences without a check, so it may only see text that passed calendar_date.
date::Date to_date(const std::string& text) {
  return *date::parse_date(text);
}

// The `help` subcommand CLI11 lacks: prints the help of the named (nested) subcommand.
Exit help_for(const CLI::App& top, const std::vector<std::string>& names) {
  // Each name must be a declared subcommand of the previous target, parsed or not. "tolvane help
  // notrading set" walks to set with path "tolvane notrading set"; no names gives the top help.
  const CLI::App* target = &top;
  std::string path = top.get_name();
  for (const std::string& name : names) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : target->get_subcommands([](const CLI::App*) { return true; }))
      if (sub->get_name() == name && sub->get_name() != "help") next = sub;
    // Unknown names end with usage_error and the message on standard error; a found target's help
    // goes to standard output with status 0.
    if (!next)
      return {usage_error, "",
              "Unknown subcommand: " + name + "\nRun with --help for more information.\n"};
    path += " " + name;
    target = next;
  }
  return {0, help_text(*target, path), ""};
}

}  // namespace

std::variant<Args, Exit> parse_args(std::span<const char* const> argv) {
  CLI::App app{description, "tolvane"};
  // Exactly one top-level subcommand; that is what lets the dispatch below give each branch one
  // meaning.
  app.require_subcommand(1);
  // Set before add_common so its recorded default is this path.
  std::string config = default_config;
  cmdline::add_common(app, config, version_line);

  auto* daily = app.add_subcommand("get-daily-price",
                                   "Obtain current price list of ASI, S&P SL20 & all stocks");
  auto* monthly =
      app.add_subcommand("get-monthly-data", "Obtain monthly data related to stock & market data");
  auto* intraday = app.add_subcommand("get-intraday-data",
                                      "Get intraday data related to stock & market information");

  Update update_args;
  // Kept as text and converted after parsing; left empty, update_args.date stays unset.
  std::string update_date;
  auto* update = app.add_subcommand("update", "Update stock price in database via JSON file");
  update->add_option("JSON_FILE", update_args.json_file, "JSON file/path")
      ->required()
      ->type_name("");
  update
      ->add_option("-d,--date", update_date, "Date of the price list, YYYY-MM-DD (default: today)")
      ->type_name("DATE")
      ->check(calendar_date);
  update->add_flag("-n,--notify", update_args.notify,
                   "Send the price list CSV to the administrator (telegram.adminid)");

  auto* notrading = app.add_subcommand("notrading", "Update or list non-trading days");
  // Zero or one: notrading alone lists, and set and remove exclude each other.
  notrading->require_subcommand(0, 1);
  std::string set_date;
  std::string set_reason;
  auto* set = notrading->add_subcommand("set", "Add or update non-trading date");
  set->add_option("-d,--date", set_date, "Non-trading date, YYYY-MM-DD")
      ->required()
      ->type_name("DATE")
      ->check(calendar_date);
  // The option is kept so its count can tell an empty -r "" (an empty reason) from no -r at all
  // (none).
  auto* reason = set->add_option("-r,--reason", set_reason, "Reason for the market being closed")
                     ->type_name("REASON");
  std::string remove_date;
  auto* remove = notrading->add_subcommand("remove", "Remove non-trading date");
  remove->add_option("-d,--date", remove_date, "Date to be removed, YYYY-MM-DD")
      ->required()
      ->type_name("DATE")
      ->check(calendar_date);

  auto* trading =
      app.add_subcommand("trading-day", "Exit with 0 if the market is open today, 1 if closed");
  trading->footer(
      "Checks today (in the local time zone, TZ) against weekends and the non-trading days.\n"
      "Exit status: 0 the market is open; 1 it is closed (\"Market is closed on DATE\" and\n"
      "the reason on standard output); 255 after an error. Made for ExecCondition= of a\n"
      "systemd service: 1 skips the run without failing the unit, 255 fails it.");

  auto* webhook = app.add_subcommand("webhook", "Register, show or remove the bot's webhook");
  // A bare "webhook" is a parse error; one of set, info or delete is needed.
  webhook->require_subcommand(1);
  WebhookSet webhook_set;
  auto* webhook_set_app =
      webhook->add_subcommand("set", "Register URL as the webhook and publish the bot's commands");
  webhook_set_app->add_option("URL", webhook_set.url, "HTTPS address Telegram posts updates to")
      ->required()
      ->type_name("");
  webhook_set_app->add_flag("--drop-pending-updates", webhook_set.drop_pending_updates,
                            "Drop the updates Telegram still holds");
  auto* webhook_info = webhook->add_subcommand("info", "Show the webhook Telegram has registered");
  // No pointer is kept: delete is what remains when neither set nor info was parsed.
  webhook->add_subcommand("delete", "Remove the webhook");

  auto* show_settings =
      app.add_subcommand("settings", "Show the effective settings and where each came from");

  std::vector<std::string> help_names;
  auto* help =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("subcommand", help_names, "The subcommand whose help to print")
      ->type_name("SUBCOMMAND");

  // Without any argument the operator gets the help, but as a usage error.
  if (argv.size() <= 1) return Exit{usage_error, "", help_text(app, app.get_name())};

  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    return exit_for(app, e);
  }

  // Checked first: help was the one top-level subcommand, so the options of others are unset.
  if (help->parsed()) return help_for(app, help_names);

  // GetDailyPrice is only a starting value; one branch below always replaces it.
  Args args{config, GetDailyPrice{}, config_source(app, config)};
  if (webhook->parsed()) {
    if (webhook_set_app->parsed())
      args.command = Webhook{std::move(webhook_set)};
    else if (webhook_info->parsed())
      args.command = Webhook{WebhookInfo{}};
    else
      args.command = Webhook{WebhookDelete{}};
  } else if (show_settings->parsed()) {
    args.command = ShowSettings{};
  } else if (daily->parsed()) {
    args.command = GetDailyPrice{};
  } else if (monthly->parsed()) {
    args.command = GetMonthlyData{};
  } else if (intraday->parsed()) {
    args.command = GetIntradayData{};
  } else if (trading->parsed()) {
    args.command = TradingDay{};
  } else if (update->parsed()) {
    if (!update_date.empty()) update_args.date = to_date(update_date);
    args.command = std::move(update_args);
  } else {
    Notrading list;
    if (set->parsed()) {
      Set s{to_date(set_date), std::nullopt};
      // Counted rather than tested for emptiness, so an empty -r still gives a reason.
      if (reason->count() > 0) s.reason = set_reason;
      list.command = std::move(s);
    } else if (remove->parsed()) {
      list.command = Remove{to_date(remove_date)};
    }
    // With neither set nor remove parsed, the command stays empty, which means listing.
    args.command = std::move(list);
  }
  return args;
}

}  // namespace tolvane::command
