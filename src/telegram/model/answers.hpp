// The bot's answers to what a subscriber asks, each the MarkdownV2 text of one reply (a text
// for a plain form field or a JSON string value: one backslash per escape), computed from
// the stored price lists, the market ones from a list read into memory. The callers decide who may
// ask: the subscriber-only answers assume an active subscriber, answer_stats the administrator. The
// writes run on the executor given, so a caller can make them part of its own transaction. Every
// failure is a database failure (model::quote, telegram::preferences, model::Report::latest) or,
// for /chart, a drawing one (chart::render); a question that cannot be answered, an unknown symbol
// or a bad argument, is a reply, not a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "cse/model/quote.hpp"
#include "date/date.hpp"

namespace tolvane::db {
class Executor;
}

namespace tolvane::telegram::model {

// At most this many symbols in one /price.
inline constexpr std::size_t price_symbol_limit = 10;
// The price lists a /chart covers when no number is given.
inline constexpr std::size_t chart_default_days = 90;

using cse::model::Market;

// /price SYMBOL...: each stock's last price, change, day's range, trades, shares and
// turnover from the market's price list; words that name no stock are answered with the
// stocks whose names contain them, or "not found" and an example.
std::string answer_price(const Market& market, std::string_view arguments);
// /index: ASPI and S&P SL20 with value, change and change %.
std::string answer_index(const Market& market);
// /movers: the 5 largest gains and falls among the stocks that traded, the counts up, down
// and unchanged, the day's turnover.
std::string answer_movers(const Market& market);

// /chart SYMBOL|ASPI|SNP [DAYS]: a chart of the last DAYS closing values, or a text when it
// cannot be drawn (fewer than 2 stored days, unknown symbol, bad arguments).
struct Chart {
  std::string png;
  std::string caption;  // MarkdownV2
};
using ChartAnswer = std::variant<Chart, std::string>;
Result<ChartAnswer> answer_chart(db::Executor& exec, const Market& market,
                                 std::string_view arguments);

// /watchlist: the subscriber's stocks, each with its line of the latest price list.
Result<std::string> answer_watchlist(db::Executor& exec, const Market& market,
                                     std::int64_t subscriber);
// /watch SYMBOL...: adds the stocks named (at most 50 on a watchlist); a word that names no
// stock is named in the reply and not added.
Result<std::string> watch(db::Executor& exec, const Market& market, std::int64_t subscriber,
                          std::string_view arguments);
// /unwatch SYMBOL...: removes the stocks named.
Result<std::string> unwatch(db::Executor& exec, const Market& market, std::int64_t subscriber,
                            std::string_view arguments);
// /daily [files|summary|both|off] and /reports [all|watchlist|off]: without an argument the
// current choice, with one the new choice stored.
Result<std::string> choose_daily(db::Executor& exec, std::int64_t subscriber,
                                 std::string_view argument);
Result<std::string> choose_reports(db::Executor& exec, std::int64_t subscriber,
                                   std::string_view argument);
// /forget: deletes the subscriber's row and watchlist.
Result<std::string> forget(db::Executor& exec, std::int64_t subscriber);
// /stats: subscribers active and inactive, with a watchlist, each choice's count, the latest
// price list and the latest announcement.
Result<std::string> answer_stats(db::Executor& exec);

// The daily run's summary for one subscriber: the two indices, the counts up, down and
// unchanged, the 3 largest gains and falls of `day`, and the subscriber's watchlist lines.
// The market's part is read once by prepare.
class DailySummary {
 public:
  static Result<DailySummary> prepare(db::Executor& exec, const date::Date& day);
  Result<std::string> for_subscriber(db::Executor& exec, std::int64_t subscriber) const;

 private:
  DailySummary(date::Date day, Market market, std::string summary)
      : day_(day), market_(std::move(market)), summary_(std::move(summary)) {}
  date::Date day_;
  Market market_;
  std::string summary_;
};

}  // namespace tolvane::telegram::model
