// NOT BUILT YET: placeholders for the subcommands whose own files are still to be written.
// Each fails with a diagnostic saying so; this file goes away when they arrive.
#include "command/subcommands.hpp"

namespace tolvane::command {

namespace {

Diagnostic not_built(std::string_view code) {
  return Diagnostic::make(code, "this subcommand is not built yet");
}

}  // namespace

Result<void> get_daily_price(const Context&) {
  return not_built("command::get-daily-price");
}

Result<void> get_monthly_data(const Context&) {
  return not_built("command::get-monthly-data");
}

Result<void> get_intraday_data(const Context&) {
  return not_built("command::get-intraday-data");
}

Result<void> update(const Update&, const Context&) {
  return not_built("command::update");
}

}  // namespace tolvane::command
