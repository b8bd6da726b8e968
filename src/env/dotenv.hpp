// The `.env` file: variables for the process environment that never override real ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::env {

using Variables = std::vector<std::pair<std::string, std::string>>;

// The assignments of an environment file, in order, up to the first line that cannot be
// understood (that line and everything after it are dropped). Understands blank lines,
// `#` comments, an `export ` prefix, NAME=VALUE with blanks around "=", values in single
// quotes (taken literally) or double quotes (\n \r \t \" \\ \$ escapes), and unquoted values
// ending at " #". No ${VAR} expansion.
Variables parse(std::string_view text);

// The first regular file named `.env` in `start` or its nearest ancestor; none when absent.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);

// What load() added to the environment: the file read (none when there was none) and the
// names of the variables it set.
struct Loaded {
  std::optional<std::filesystem::path> file;
  std::vector<std::string> names;
};

// Finds the `.env` of `start` (normally the working directory) and adds each of its variables
// that the process environment does not hold yet. A missing or unreadable file, or a
// malformed line, is silently the end of it.
Loaded load(const std::filesystem::path& start);

}  // namespace tolvane::env
