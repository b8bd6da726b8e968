// The building blocks of the bot's MarkdownV2 answers: escaped text, monospaced tables,
// numbers with two decimals and their sign, and a stock's line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cse/model/quote.hpp"
#include "cse/model/stock.hpp"
#include "date/date.hpp"

namespace tolvane::telegram::model::text {

// Text outside any entity: every reserved character and the backslash escaped.
std::string plain(std::string_view text);
// Text inside a code entity (inline or block): only "`" and "\" escaped.
std::string code(std::string_view text);
// "*...*" around escaped text.
std::string bold(std::string_view text);

// A day as people read it: "16 Dec 2026".
std::string day(const date::Date& day);
// "_Price list of 16 Dec 2026_".
std::string price_list_of(const date::Date& day);

// Two decimals, thousands grouped: "1,234.50".
std::string number(double value);
// The same with a sign before any change but none: "+0.25", "-3.50", "0.00".
std::string change(double value);
// A change in percent: "+1.30%".
std::string percent(double value);
// A whole count, grouped: "2,450,000".
std::string count(double value);

enum class Align { left, right };

// A monospaced block ("```" lines) of rows whose cells are padded to their column's width
// (counted in code points), columns two blanks apart; cells are escaped here.
std::string table(const std::vector<std::vector<std::string>>& rows,
                  const std::vector<Align>& aligns);

// One row of a stock: symbol, price, change, change %.
std::vector<std::string> stock_row(const cse::model::Stock& stock);
inline const std::vector<Align> stock_aligns = {Align::left, Align::right, Align::right,
                                                Align::right};

// The words of a command's arguments, split at blanks, line breaks and commas.
std::vector<std::string_view> words(std::string_view arguments);

// The reply to a list of `count` symbols that a command does not take: `usage` (MarkdownV2)
// for none, the limit for more than `limit`; none when the count is right.
std::optional<std::string> refuse_count(std::size_t count, std::size_t limit, std::string usage);

// A word as a reply repeats it: at most 32 code points, longer ones cut with "…".
std::string_view shortened(std::string_view word, std::string& buffer);

// The indices the bot shows: the name a user types and sees, and the stored symbol.
struct IndexName {
  std::string_view shown;
  std::string_view stored;
};
inline constexpr IndexName main_indices[] = {{"ASPI", "ASI"}, {"S&P SL20", "S&P SL20"}};

// The index a word names, when it names one: ASPI, ASI, SNP, S&P, in any case.
std::optional<IndexName> index_named(std::string_view word);

// The lines for a word that names no one stock: the stocks it might mean (each symbol as
// inline code, which Telegram copies on a tap), where an index's name is answered, or that
// nothing matches and `example`.
std::string not_matched(std::string_view word, const cse::model::StockMatch& match,
                        std::string_view example);

// The words of one command that named no one stock: the first few with not_matched, the rest
// named on one line, so a reply stays far below Telegram's 4,096 characters.
struct Miss {
  std::string_view word;
  cse::model::StockMatch match;
};
std::string not_matched(const std::vector<Miss>& misses, std::string_view example);

// What the words of a command name in `market`: each stock once, in the order first named,
// and the words that name no one stock.
struct Named {
  std::vector<cse::model::Stock> stocks;
  std::vector<Miss> misses;
};
Named named_stocks(const cse::model::Market& market, const std::vector<std::string_view>& words);

// When no price list is stored yet.
inline constexpr std::string_view no_price_list = "No price list is stored yet\\.";

}  // namespace tolvane::telegram::model::text
