// The command line of `tolvane`: turns the process arguments into the subcommand to run.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "cmdline/cmdline.hpp"
#include "command/command.hpp"

namespace tolvane::command {

// The whole command line: the settings file and the one subcommand to run.
struct Args {
  std::string config;
  Command command;
  ConfigSource config_source = ConfigSource::Default;
};

using cmdline::Exit;

// Parses `argv` (argv[0] is the program's path and is ignored). The config path falls back on
// TOLVANE_CONFIG, then "/etc/tolvane.json". Never prints; never throws.
std::variant<Args, Exit> parse_args(std::span<const char* const> argv);

}  // namespace tolvane::command
