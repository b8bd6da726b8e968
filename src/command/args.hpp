// The command lines of `tolvane` and `tolvane-server`: turn the process arguments into what
// to run.
#pragma once

#include <span>
#include <string>
#include <variant>

#include "command/command.hpp"

namespace tolvane::command {

// The whole command line: the settings file and the one subcommand to run.
struct Args {
  std::string config;
  Command command;
  ConfigSource config_source = ConfigSource::Default;
};

// The parser's answer when no command is to run: what goes to standard output and standard
// error, and the exit status (0 for help and version, 2 for a command-line error).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses `argv` (argv[0] is the program's path and is ignored). The config path falls back on
// TOLVANE_CONFIG, then "/etc/tolvane.json". Never prints; never throws.
std::variant<Args, Exit> parse_args(std::span<const char* const> argv);

// The server's command line: the settings file alone.
struct ServerArgs {
  std::string config;
  ConfigSource config_source = ConfigSource::Default;
};

// Parses the server's `argv` like parse_args, with the same version, help text and errors but
// no subcommands.
std::variant<ServerArgs, Exit> parse_server_args(std::span<const char* const> argv);

}  // namespace tolvane::command
