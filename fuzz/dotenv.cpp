// The `.env` parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "env/dotenv.hpp"

// Passes the raw bytes, including NULs and invalid text, to the parser as one view.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tolvane::env::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // libFuzzer expects 0; only crashes or sanitizer reports count as failures.
  return 0;
}
