// Formatting shared by the answers; only MarkdownV2 entities and escapes, no queries.
#include "telegram/model/answer_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/number_text.hpp"
#include "core/text.hpp"
#include "telegram/message.hpp"

namespace tolvane::telegram::model::text {
namespace {

// Code points, so a name with accents still lines up in the monospaced block.
std::size_t width(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "Café" is 5
  // bytes but has width 4.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string plain(std::string_view text) {
  return escape_markdown_plain(text);
}

// Inside code entities only the backtick and the backslash need escaping. Other reserved
// characters such as "." pass through, so "a`b" becomes "a\`b".
std::string code(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string bold(std::string_view text) {
  return "*" + plain(text) + "*";
}

// The months table is indexed by month minus one, so the month must be 1 to 12. The day gets no
// leading zero.
std::string day(const date::Date& d) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::to_string(static_cast<unsigned>(d.day())) + " " +
         std::string(months[static_cast<unsigned>(d.month()) - 1]) + " " +
         std::to_string(static_cast<int>(d.year()));
}

std::string price_list_of(const date::Date& d) {
  return "_Price list of " + plain(day(d)) + "_";
}

std::string number(double value) {
  return core::grouped(value);
}

// Any change smaller than half a cent rounds to 0.00. Without this case, Sign::always would put a
// sign on it, e.g. -0.004 would show a sign on a zero.
std::string change(double value) {
  // Rounded to zero: no sign, as nothing changed that two decimals can show.
  if (std::abs(value) < 0.005) return "0.00";
  return core::grouped(value, 2, core::Sign::always);
}

// Shares change's rounding, so a tiny percentage also reads "0.00%" without a sign.
std::string percent(double value) {
  return change(value) + "%";
}

std::string count(double value) {
  return core::grouped(value, 0);
}

// The first pass finds each column's widest cell over all rows; rows may have different lengths,
// so the widths grow as needed. Widths are measured on the raw cells and code() escapes only
// afterwards. A backslash or backtick therefore adds a byte without adding visible width.
std::string table(const std::vector<std::vector<std::string>>& rows,
                  const std::vector<Align>& aligns) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
  }
  std::string out = "```\n";
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string pad(widths[i] - width(row[i]), ' ');
      // A column with no entry in aligns is left-aligned.
      const bool right = i < aligns.size() && aligns[i] == Align::right;
      if (i > 0) line += "  ";
      // A right-aligned cell takes its padding in front. A left-aligned cell takes it behind,
      // except in the row's last cell, where padding would only be trailing blanks.
      line += right ? pad + code(row[i]) : code(row[i]) + (i + 1 < row.size() ? pad : "");
    }
    // Empty cells at the end of a row leave no trailing blanks.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out + "```";
}

std::vector<std::string> stock_row(const cse::model::Stock& stock) {
  return {stock.symbol, number(stock.price), change(stock.change),
          percent(stock.percentage_change)};
}

// A count of zero is answered with the usage. Any count above the limit is answered with the limit
// and the count sent.
std::optional<std::string> refuse_count(std::size_t count, std::size_t limit, std::string usage) {
  if (count == 0) return usage;
  if (count > limit)
    return fmt::format("At most {} symbols at a time, please; you sent {}\\.", limit, count);
  return std::nullopt;
}

// Stocks are deduplicated by symbol, so "JKH jkh" yields one stock. Misses keep every failing
// word, repeats included.
Named named_stocks(const cse::model::Market& market, const std::vector<std::string_view>& words) {
  Named named;
  for (const auto word : words) {
    auto match = market.find(word);
    if (!match.stock) {
      named.misses.push_back({word, std::move(match)});
      continue;
    }
    const auto same = [&](const cse::model::Stock& s) { return s.symbol == match.stock->symbol; };
    if (std::none_of(named.stocks.begin(), named.stocks.end(), same))
      named.stocks.push_back(std::move(*match.stock));
  }
  return named;
}

// Runs of separators count as one, and leading or trailing ones yield no empty word, so "
// JKH,,COMB " gives JKH and COMB. The views point into arguments, which must outlive them.
std::vector<std::string_view> words(std::string_view arguments) {
  constexpr std::string_view separators = " \t\r\n,";
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while ((at = arguments.find_first_not_of(separators, at)) != std::string_view::npos) {
    const auto end = std::min(arguments.find_first_of(separators, at), arguments.size());
    out.push_back(arguments.substr(at, end - at));
    at = end;
  }
  return out;
}

// The loop stops at the first byte of the 33rd code point. The cut therefore keeps exactly 32
// whole code points and never splits a multibyte character. When the word is cut, the returned
// view points into buffer, which must outlive it.
std::string_view shortened(std::string_view word, std::string& buffer) {
  constexpr std::size_t limit = 32;
  if (width(word) <= limit) return word;
  std::size_t points = 0, at = 0;
  for (; at < word.size(); ++at) {
    if ((static_cast<unsigned char>(word[at]) & 0xC0) != 0x80 && points++ == limit) break;
  }
  buffer = std::string(word.substr(0, at)) + "…";
  return buffer;
}

// The first three misses get their full not_matched lines. Each later word is shortened, escaped
// and joined with commas on a single closing line.
std::string not_matched(const std::vector<Miss>& misses, std::string_view example) {
  constexpr std::size_t detailed = 3;
  std::string out;
  std::string rest;
  for (std::size_t i = 0; i < misses.size(); ++i) {
    if (i < detailed) {
      out += (out.empty() ? "" : "\n") + not_matched(misses[i].word, misses[i].match, example);
    } else {
      std::string buffer;
      rest += (rest.empty() ? "" : ", ") + plain(shortened(misses[i].word, buffer));
    }
  }
  if (!rest.empty()) out += "\nNot one stock either: " + rest;
  return out;
}

// Comparison ignores case. Entry 0 of main_indices is shown as ASPI and stored as ASI; entry 1 is
// S&P SL20.
std::optional<IndexName> index_named(std::string_view word) {
  if (core::iequals(word, "ASPI") || core::iequals(word, "ASI")) return main_indices[0];
  if (core::iequals(word, "SNP") || core::iequals(word, "S&P")) return main_indices[1];
  return std::nullopt;
}

// The index check uses the whole word, and only when the market offered no candidates; the reply
// echoes the shortened word.
std::string not_matched(std::string_view whole_word, const cse::model::StockMatch& match,
                        std::string_view example) {
  std::string buffer;
  const std::string_view word = shortened(whole_word, buffer);
  if (match.candidates.empty() && index_named(whole_word)) {
    return bold(word) + " is an index, not a stock: see /index, or /chart " + plain(word) +
           " for its chart\\.";
  }
  if (match.candidates.empty()) {
    return "No stock matches " + bold(word) + "\\. Try a symbol or a word of the name, e\\.g\\. " +
           plain(example);
  }
  std::string out =
      bold(word) + " matches " + (match.more ? "more than 5 stocks" : "these stocks") + ":";
  // Symbols go in inline code via code(), while names are escaped as plain text.
  for (const auto& stock : match.candidates)
    out += "\n`" + code(stock.symbol) + "` " + plain(stock.name);
  if (match.more) out += "\n_Type more of the name to narrow it down\\._";
  return out;
}

}  // namespace tolvane::telegram::model::text
