// Fixed-point text by std::to_chars, which rounds the exact value (fmt and printf agree, but
// to_chars needs no locale and no format string).
#include "core/number_text.hpp"

#include <charconv>
#include <iterator>

namespace tolvane::core {

std::string grouped(double value, int decimals, Sign sign) {
  char buffer[400];
  auto done = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed,
                            decimals);
  std::string_view text(buffer, done.ptr - buffer);
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // "-0.00": the sign of a value that rounds to zero says nothing.
  if (negative && text.find_first_not_of("0.") == std::string_view::npos) negative = false;
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string out;
  if (negative) {
    out += '-';
  } else if (sign == Sign::always) {
    out += '+';
  }
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (point != std::string_view::npos) out += text.substr(point);
  return out;
}

}  // namespace tolvane::core
