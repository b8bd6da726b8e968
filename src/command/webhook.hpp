// `tolvane webhook set|info|delete`.
#pragma once

#include "command/command.hpp"

namespace tolvane::command {

// Registers the webhook and the bot's commands with the Bot API, shows or deletes it, by
// `delivery`; prints what was done on `out`. Neither the token nor the secret is shown.
Result<void> webhook(const Webhook& args, const settings::TelegramSettings& telegram,
                     telegram::Delivery& delivery, std::ostream& out);

}  // namespace tolvane::command
