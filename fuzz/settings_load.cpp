// The settings loader. The input is the file's bytes, then optionally a NUL byte and
// NAME=VALUE lines for the environment, so merging and decoding both see arbitrary input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace {

// One file per process, rewritten for every input.
const std::string& settings_path() {
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("tolvane-fuzz-settings-" + std::to_string(::getpid()) + ".json"))
          .string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const std::string_view file = input.substr(0, nul);
  std::string_view variables =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  tolvane::settings::Environment environment;
  while (!variables.empty()) {
    const auto end = variables.find('\n');
    const std::string_view line = variables.substr(0, end);
    const auto equals = line.find('=');
    if (equals != std::string_view::npos)
      environment.emplace_back(std::string(line.substr(0, equals)),
                               std::string(line.substr(equals + 1)));
    variables = end == std::string_view::npos ? std::string_view() : variables.substr(end + 1);
  }

  {
    std::ofstream out(settings_path(), std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) std::abort();
  }
  (void)tolvane::settings::load(settings_path(), environment);
  return 0;
}
