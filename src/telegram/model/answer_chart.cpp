// /chart: the closing values of a stock or an index drawn as a line. Apart from the other
// answers so that only the server, which draws, links Cairo.
#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <utility>

#include "chart/chart.hpp"
#include "cse/model/quote.hpp"
#include "db/db.hpp"
#include "telegram/model/answer_text.hpp"
#include "telegram/model/answers.hpp"

namespace tolvane::telegram::model {
namespace {

using text::IndexName;
using text::main_indices;

// Shown in the usage text and in the reply to a word that matches no stock. Both places pass it
// through text::plain, so its spaces, commas and slashes need no escaping here.
constexpr std::string_view chart_example = "/chart JKH 90, /chart ASPI";
// Far more than the stored history of decades; keeps the number a plain count.
constexpr std::size_t chart_days_limit = 100000;

// Accepts only a word made entirely of digits, because from_chars must consume every byte. "90x",
// "-5", "+5" and values too large for size_t all fail. So do 0, 1 and anything above the limit, so
// "90" gives 90 and "1" gives none.
std::optional<std::size_t> parse_days(std::string_view word) {
  std::size_t days = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), days);
  if (error != std::errc() || end != word.data() + word.size() || days < 2 ||
      days > chart_days_limit)
    return std::nullopt;
  return days;
}

// The fixed text is already MarkdownV2, with its parentheses and dots escaped by hand. Only the
// example goes through plain.
std::string chart_usage() {
  return "Send /chart with a symbol, ASPI or SNP, and the number of price lists \\(2 or more, "
         "90 when not given\\), e\\.g\\. " +
         text::plain(chart_example);
}

}  // namespace

// A wrong number of words, or a count that does not parse, is answered with the usage text rather
// than a failure. Only database and drawing failures come back as errors, through TRY.
Result<ChartAnswer> answer_chart(db::Executor& exec, const Market& market,
                                 std::string_view arguments) {
  const auto words = text::words(arguments);
  if (words.empty() || words.size() > 2) return ChartAnswer(chart_usage());
  std::size_t days = chart_default_days;
  if (words.size() == 2) {
    auto given = parse_days(words[1]);
    if (!given) return ChartAnswer(chart_usage());
    days = *given;
  }

  std::string title;    // in the picture, plain
  std::string heading;  // in the caption, MarkdownV2
  std::vector<cse::model::Close> closes;
  // Index names are tried first, so ASPI, ASI, SNP and S&P always chart the index. That path does
  // not need the market's price list day, while the stock path does.
  if (auto index = text::index_named(words[0])) {
    title = std::string(index->shown);
    heading = text::bold(index->shown);
    closes = TRY(cse::model::index_closes(exec, index->stored, days));
  } else {
    if (!market.day()) return ChartAnswer(std::string(text::no_price_list));
    auto match = market.find(words[0]);
    if (!match.stock) return ChartAnswer(text::not_matched(words[0], match, chart_example));
    // The picture's title is drawn as plain text. The caption's heading, by contrast, must be
    // escaped MarkdownV2.
    title = match.stock->symbol + "  " + match.stock->name;
    heading = text::bold(match.stock->symbol) + " " + text::plain(match.stock->name);
    closes = TRY(cse::model::stock_closes(exec, match.stock->symbol, days));
  }
  // A line needs two points. With none or one stored, the answer is text only, e.g. one close
  // gives "Only 1 day is stored; a chart needs at least 2."
  if (closes.size() < 2) {
    return ChartAnswer(heading + "\n" +
                       text::plain(fmt::format("{} day{} stored; a chart needs at least 2.",
                                               closes.empty() ? "No" : "Only 1",
                                               closes.empty() ? "s are" : " is")));
  }

  chart::LineChart picture{title, {}};
  for (const auto& close : closes) picture.points.push_back({close.day, close.value});
  auto png = TRY(chart::render_png(picture));
  // The front close is treated as the start of the range and the back as its end. A zero first
  // value gives 0% instead of a division by zero; e.g. 100 to 112.5 gives +12.50 and +12.50%.
  const double first = closes.front().value, last = closes.back().value;
  const double change = last - first;
  const double percent = first != 0 ? change / first * 100 : 0;
  std::string caption =
      heading + "\n" +
      text::plain(fmt::format("{} price lists, {} to {}", closes.size(),
                              text::day(closes.front().day), text::day(closes.back().day))) +
      "\n" +
      text::plain(text::number(first) + " → " + text::number(last) + ", " + text::change(change) +
                  " (" + text::percent(percent) + ")");
  return ChartAnswer(Chart{std::move(png), std::move(caption)});
}

}  // namespace tolvane::telegram::model
