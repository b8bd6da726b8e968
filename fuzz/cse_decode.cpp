// The exchange's replies: every decoder over the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cse/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tolvane::cse::decode_stock_list(text);
  (void)tolvane::cse::decode_indices(text);
  (void)tolvane::cse::decode_reports(text);
  (void)tolvane::cse::decode_beta(text);
  return 0;
}
