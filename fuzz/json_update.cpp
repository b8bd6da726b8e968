// The webhook body path: the JSON reader under the update decoder, and the writer's output
// read back by the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "telegram/model/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto update = tolvane::telegram::model::decode_update(text); update)
    (void)tolvane::telegram::model::derive_command(*update);

  auto value = tolvane::json::parse(text);
  if (!value) return 0;
  // Whatever the reader accepts, the writer writes as JSON the reader accepts, and the
  // normal form is stable.
  const std::string written = tolvane::json::write(*value);
  auto again = tolvane::json::parse(written);
  if (!again || tolvane::json::write(*again) != written) std::abort();
  return 0;
}
