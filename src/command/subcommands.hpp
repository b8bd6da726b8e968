// The operations behind the subcommands of `tolvane`, one file each, called by command::run.
#pragma once

#include "command/command.hpp"

namespace tolvane::command {

// Fetches today's prices and indices, stores them and sends them to the subscribers.
Result<void> get_daily_price(const Context& context);

// Fetches the beta values, stores them and sends them when anything changed.
Result<void> get_monthly_data(const Context& context);

// Stores and announces the reports published since the last run; a report that reached
// nobody is reported on `context.reporter` and fails the run after the others went out.
Result<void> get_intraday_data(const Context& context);

// Loads a price list from a JSON file, optionally sending it to the administrator.
Result<void> update(const Update& args, const Context& context);

// Lists the non-trading days on `context.out`, or sets or removes one.
Result<void> notrading(const Notrading& args, const Context& context);

// Registers the webhook and the bot's commands with the Bot API, shows or deletes it;
// prints what was done on `out`. The token is never shown.
Result<void> webhook(const Webhook& args, const settings::TelegramSettings& telegram,
                     std::ostream& out);

// Prints the effective settings and where each came from on `context.out`, warnings about
// them on `context.err`.
Result<void> show_settings(const SettingsContext& context);

// True when the exchange trades today; on a closed day writes "Market is closed on DATE" and
// the reason in brackets, if any, to `context.out` and returns false.
Result<bool> trading_day(const Context& context);

}  // namespace tolvane::command
