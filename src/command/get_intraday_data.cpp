// get-intraday-data: the announcements published since the last run, stored in one
// transaction, then announced to every active subscriber as a link to the report file.
//
// Nothing is sent while the transaction is open: a fan-out may take minutes, and the
// server's writes (every /start) would fail on our write lock meanwhile. Each report is
// marked once its announcement has gone out, so a run that stopped half-way is resumed by
// the next one and no report is lost.
#include "command/intraday.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "command/notify.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "cse/client.hpp"
#include "db/db.hpp"
#include "market/calendar.hpp"
#include "telegram/message.hpp"
#include "telegram/model/preferences.hpp"
#include "telegram/model/subscriber.hpp"

namespace tolvane::command {
namespace {

constexpr std::string_view intraday_code = "command::get-intraday-data";
constexpr std::string_view send_failed_context =
    "Attempt to send report announcement to subscriber {}.";

// A report that reached nobody: its id, its file and Telegram's reason in its words, the
// reason last like every cause.
Diagnostic announcement_refused(const cse::model::Report& report, std::string_view url,
                                std::string_view reason) {
  return Diagnostic::make(intraday_code, fmt::format("{}\n{}", url, reason))
      .wrap(fmt::format("Telegram refused the announcement of report {}; it is not sent again.",
                        report.id));
}

Diagnostic announcement_postponed(const cse::model::Report& report, std::string_view url,
                                  std::string_view reason) {
  return Diagnostic::make(intraday_code, fmt::format("{}\n{}", url, reason))
      .wrap(fmt::format("The announcement of report {} reached nobody; the next run sends it "
                        "again.",
                        report.id));
}

}  // namespace

date::Date same_day_last_month(const date::Date& day) {
  using namespace std::chrono;
  const year_month previous = year_month(day.year(), day.month()) - months(1);
  const auto last = year_month_day_last(previous.year(), month_day_last(previous.month())).day();
  return previous / std::min(day.day(), last);
}

std::string web_site_address(std::string_view api) {
  const auto scheme_end = api.find("://");
  const std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  auto authority = api.substr(authority_start);
  authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
  // User information is a credential, never something to show subscribers.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return std::string(api.substr(0, authority_start)) + std::string(authority);
}

namespace {

// The exchange names a company's profile by the full symbol of its voting shares; reports
// mostly carry the bare symbol ("JKH"), some the full one ("JKH.N0000").
std::string profile_symbol(std::string_view symbol) {
  std::string full(symbol);
  if (full.find('.') == std::string::npos) full += ".N0000";
  return full;
}

// An expandable block quotation: every line starts with ">", the first with "**>", and the
// last ends with "||".
std::string expandable_quotation(std::string_view escaped) {
  std::string out = "**>";
  for (const char c : escaped) {
    out += c;
    if (c == '\n') out += '>';
  }
  return out + "||";
}

// The bytes of the character at `at`, and how many UTF-16 code units Telegram counts for it
// (two beyond U+FFFF). A stray byte counts as one character.
std::pair<std::size_t, std::size_t> character_at(std::string_view text, std::size_t at) {
  const std::size_t length = std::max<std::size_t>(core::utf8_sequence_length(text, at), 1);
  return {length, length == 4 ? 2 : 1};
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [length, width] = character_at(text, at);
    units += width;
    at += length;
  }
  return units;
}

constexpr std::string_view ellipsis = "\u2026";

// `text` cut at a character boundary so that, with the ellipsis after it, it takes at most
// `units`; unchanged when it fits already.
std::string shorten(std::string_view text, std::size_t units) {
  if (utf16_length(text) <= units) return std::string(text);
  if (units == 0) return {};
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto [length, width] = character_at(text, at);
    if (used + width + 1 > units) break;
    used += width;
    at += length;
  }
  return std::string(text.substr(0, at)) + std::string(ellipsis);
}

// Telegram's limit for a caption, in characters after the markup is parsed (UTF-16 units).
constexpr std::size_t caption_limit = 1024;
constexpr std::string_view uploaded_label = "Uploaded: ";

}  // namespace

std::string report_caption(const cse::model::Report& report, std::string_view web_site) {
  using telegram::escape_markdown_plain;
  const std::string uploaded = date::format_uploaded(report.uploaded_date);
  // A name too long for any caption gives way as the text does, keeping half the room.
  const std::string name = shorten(report.name, caption_limit / 2);
  const bool separated = !report.symbol.empty() && !name.empty();
  // What Telegram shows besides the quotation: symbol, " : ", name, the line feeds around
  // the quotation and the upload line.
  const std::size_t shown = utf16_length(report.symbol) + (separated ? 3 : 0) + utf16_length(name) +
                            3 + uploaded_label.size() + utf16_length(uploaded);
  const std::string text =
      shorten(report.file_text, shown < caption_limit ? caption_limit - shown : 0);

  std::string caption;
  // An empty symbol or name leaves its piece out: "[]" would link to a profile that does
  // not exist, and "__" opens an underline that nothing closes.
  if (!report.symbol.empty()) {
    caption += "*[";
    caption += escape_markdown_plain(report.symbol);
    caption += "](";
    caption += web_site;
    caption += "/company-profile?symbol=";
    caption += core::percent_encode(profile_symbol(report.symbol));
    caption += ")*";
  }
  if (separated) caption += " : ";
  if (!name.empty()) caption += "_" + escape_markdown_plain(name) + "_";
  if (!text.empty()) {
    if (!caption.empty()) caption += "\n";
    caption += expandable_quotation(escape_markdown_plain(text));
  }
  if (!caption.empty()) caption += "\n\n";
  caption += "_*Uploaded:* ";
  caption += escape_markdown_plain(uploaded);
  caption += "_";
  return caption;
}

Result<void> get_intraday_data(const Context& context) {
  using namespace std::chrono;

  const date::Date today = context.today;
  if (auto closed = market::check_closed_date(context.pool, today)) {
    return market::market_closed(today, *closed);
  }

  std::uint32_t last_id = 0;
  date::Date since = same_day_last_month(today);
  // An unreadable latest report is the same as none: the fallback window and the lookup of
  // each insert still keep announcements from repeating.
  if (auto latest = cse::model::Report::latest(context.pool); latest && *latest) {
    last_id = (*latest)->id;
    since = (*latest)->uploaded_date.date;
  }
  const date::Date tomorrow = sys_days(today) + days(1);

  auto reports = TRY(cse::get_reports(context.cse, context.http, since, tomorrow));
  std::erase_if(reports, [&](const cse::model::Report& r) { return r.id <= last_id; });
  std::stable_sort(reports.begin(), reports.end(),
                   [](const auto& a, const auto& b) { return a.uploaded_date < b.uploaded_date; });

  // Announcements an earlier run did not finish go out first.
  auto pending = TRY(cse::model::Report::unannounced(context.pool));

  // A report that cannot be stored, or whose file has no address, fails the run before
  // anything is sent; the run's reports are stored together or not at all.
  {
    auto transaction = TRY(db::start_transaction(context.pool));
    for (const auto& report : reports) {
      TRY(report.url(context.cse.files));
      if (TRY(cse::model::Report::create(transaction, report))) pending.push_back(report);
    }
    TRY(db::commit_transaction(std::move(transaction)));
  }

  // Everyone who is told about every report of this run.
  const auto subscribers = TRY(telegram::model::Subscriber::get_all(context.pool, true));
  // Nobody to tell: the reports count as announced, and later runs leave them alone.
  if (subscribers.empty()) return cse::model::Report::mark_announced(context.pool, std::nullopt);

  const std::string web_site = web_site_address(context.cse.api);
  const auto reporter = send_failure_reporter(context.reporter, intraday_code, send_failed_context);
  std::optional<Diagnostic> unreached;
  for (const auto& report : pending) {
    auto url = TRY(report.url(context.cse.files));
    auto message = telegram::add_link(telegram::LinkMessage::create(context.telegram), url,
                                      report_caption(report, web_site));
    // Each subscriber's /reports choice decides who hears of this report.
    const auto recipients =
        TRY(telegram::model::report_recipients(context.pool, subscribers, report.symbol));
    const auto tally =
        notify_subscribers(message, recipients, context.delivery, context.pool, reporter,
                           static_cast<std::size_t>(context.telegram.parallel));
    auto concluded = conclude(tally, intraday_code, context.reporter);
    if (!concluded) {
      // Nobody reached. A refusal is final (the caption or the file is at fault, and would be
      // again), so the report must not hold up the ones after it, now or in later runs; only
      // a failure that may pass (an outage, a rate limit) leaves it for the next run.
      unreached = std::move(concluded.error());
      if (tally.retryable > 0) {
        context.reporter.report(announcement_postponed(report, url, tally.last_reason));
        continue;
      }
      context.reporter.report(announcement_refused(report, url, tally.last_reason));
    }
    TRY(cse::model::Report::mark_announced(context.pool, report.id));
  }
  if (unreached) return std::move(*unreached);
  return {};
}

}  // namespace tolvane::command
