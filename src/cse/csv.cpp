// CSV builders: sort by symbol, format one line per record, join with line feeds.
#include "cse/csv.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <system_error>

namespace tolvane::cse {
namespace {

constexpr std::string_view kPricesHeader = "\"Symbol\",\"Price\"";
constexpr std::string_view kIndexesHeader = "\"Symbol\",\"Value\"";
constexpr std::string_view kBetaHeader = "\"Symbol\",\"ASPI Beta\",\"S&P SL20 Beta\"";

// Sorts pointers to the records by their symbol, comparing bytes as unsigned numbers
// (std::string_view's ordering), keeping the input order of equal symbols; then writes the
// header and one line per record.
template <class Record, class Key, class Line>
std::string build(std::string_view header, const std::vector<Record>& records, Key key, Line line) {
  std::vector<const Record*> sorted;
  sorted.reserve(records.size());
  for (const Record& record : records) sorted.push_back(&record);
  std::stable_sort(sorted.begin(), sorted.end(), [&](const Record* a, const Record* b) {
    return std::string_view(key(*a)) < std::string_view(key(*b));
  });
  std::string out(header);
  for (const Record* record : sorted) {
    out += '\n';
    out += '"';
    out += key(*record);
    out += '"';
    line(out, *record);
  }
  return out;
}

}  // namespace

std::string two_decimals(float value) {
  char buffer[64];
  // Widening to double is exact, and to_chars rounds that exact value, ties to even.
  auto done = std::to_chars(std::begin(buffer), std::end(buffer), static_cast<double>(value),
                            std::chars_format::fixed, 2);
  return std::string(buffer, done.ptr);
}

std::string shortest(float value) {
  char buffer[64];
  auto done =
      std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
  std::string_view text(buffer, done.ptr - buffer);
  const auto e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);  // inf, nan
  std::string out;
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // The shortest digits d1 d2 ... stand for d1.d2... x 10^exponent.
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += std::string_view(digits).substr(0, point);
    out += '.';
    out += std::string_view(digits).substr(point);
  }
  return out;
}

std::string build_prices_csv(const std::vector<model::Stock>& stocks) {
  return build(
      kPricesHeader, stocks, [](const model::Stock& s) -> const std::string& { return s.symbol; },
      [](std::string& out, const model::Stock& s) { out += ',' + two_decimals(s.price); });
}

std::string build_indexes_csv(const std::vector<model::Index>& indices) {
  return build(
      kIndexesHeader, indices,
      [](const model::Index& i) -> const std::string& { return i.index_code_sp; },
      [](std::string& out, const model::Index& i) { out += ',' + two_decimals(i.index_value); });
}

std::string build_beta_values_csv(const std::vector<model::Beta>& betas) {
  return build(
      kBetaHeader, betas, [](const model::Beta& b) -> const std::string& { return b.symbol; },
      [](std::string& out, const model::Beta& b) {
        // A missing value is an empty field, never a 0.
        out += ',' + (b.asi ? shortest(*b.asi) : std::string());
        out += ',' + (b.snp ? shortest(*b.snp) : std::string());
      });
}

}  // namespace tolvane::cse
