// The parsed subcommands of `tolvane` and the dispatcher that runs one of them.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "cmdline/cmdline.hpp"
#include "core/diagnostic.hpp"
#include "core/reporter.hpp"
#include "core/result.hpp"
#include "date/date.hpp"
#include "env/dotenv.hpp"
#include "settings/settings.hpp"

namespace tolvane::db {
class Pool;
}
namespace tolvane::http {
struct Options;
}
namespace tolvane::telegram {
class Delivery;
}

namespace tolvane::command {

struct GetDailyPrice {
  bool operator==(const GetDailyPrice&) const = default;
};
struct GetMonthlyData {
  bool operator==(const GetMonthlyData&) const = default;
};
struct GetIntradayData {
  bool operator==(const GetIntradayData&) const = default;
};
struct Update {
  std::string json_file;
  std::optional<date::Date> date;
  bool notify = false;
  bool operator==(const Update&) const = default;
};
struct Set {
  date::Date date;
  std::optional<std::string> reason;
  bool operator==(const Set&) const = default;
};
struct Remove {
  date::Date date;
  bool operator==(const Remove&) const = default;
};
struct Notrading {
  std::optional<std::variant<Set, Remove>> command;  // none: list
  bool operator==(const Notrading&) const = default;
};
struct WebhookSet {
  std::string url;
  bool drop_pending_updates = false;
  bool operator==(const WebhookSet&) const = default;
};
struct WebhookInfo {
  bool operator==(const WebhookInfo&) const = default;
};
struct WebhookDelete {
  bool operator==(const WebhookDelete&) const = default;
};
struct Webhook {
  std::variant<WebhookSet, WebhookInfo, WebhookDelete> command;
  bool operator==(const Webhook&) const = default;
};
struct ShowSettings {
  bool operator==(const ShowSettings&) const = default;
};
struct TradingDay {
  bool operator==(const TradingDay&) const = default;
};
using Command = std::variant<GetDailyPrice, GetMonthlyData, GetIntradayData, Update, Notrading,
                             TradingDay, Webhook, ShowSettings>;

using cmdline::ConfigSource;

// The exchange is asked at most once a second, to keep our load on its service low.
inline constexpr std::chrono::milliseconds exchange_request_pause{1000};

// What a subcommand may use, all chosen by the caller: the settings of the outside services,
// how requests to the exchange are made and how Bot API calls travel, the pool, the run's one
// date, where its regular output (the notrading listing) goes, the reporter its carry-on
// reports go to, and the pause between requests to the exchange.
struct Context {
  const settings::TelegramSettings& telegram;
  const settings::CseSettings& cse;
  const http::Options& http;
  telegram::Delivery& delivery;
  db::Pool& pool;
  date::Date today;  // one date for the whole run, also when it crosses midnight
  std::ostream& out;
  Reporter& reporter;
  std::chrono::milliseconds request_pause;  // exchange_request_pause in production
};

// What the subcommands that need no database (webhook, settings) use: the settings as
// loaded, where their file's path came from, what the .env file added, and how Bot API calls
// travel.
struct SettingsContext {
  const settings::Explained& loaded;
  ConfigSource config_source;
  const env::Loaded& dotenv;
  telegram::Delivery& delivery;
  std::ostream& out;
  std::ostream& err;
};

// Runs `command` when it needs no database: success or the one diagnostic that ended it. None
// when it needs the database; then open it and call run().
std::optional<Result<void>> run_without_database(const Command& command,
                                                 const SettingsContext& context);

// Exit statuses of trading-day, shaped for systemd's ExecCondition=: 1 to 254 skip the unit,
// 255 fails it, so an error must not look like a closed day.
constexpr int market_closed_status = 1;
constexpr int condition_failure_status = 255;

// Runs exactly one subcommand; the exit status it ends with (0, or market_closed_status from
// trading-day on a closed day) or the one diagnostic that ended it.
Result<int> run(const Command& command, const Context& context);

// The exit status after a diagnostic ended a run of `command`, from settings and database
// failures before it on: 1, but condition_failure_status for trading-day.
int failure_status(const Command& command);

}  // namespace tolvane::command
