// Reading a whole file, the one way every module does it.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace tolvane::core {

// The file's bytes, read to the end (interrupted reads resumed). Fails with code
// core::read_file and the system's error text as message ("No such file or directory"),
// for the caller to put in its own words.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace tolvane::core
