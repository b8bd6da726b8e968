// The Bot API's method addresses and the one way a text from or about the Bot API is shown:
// with the bot token and the webhook secret taken out.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::telegram {

// The address of `method` for the bot with `token`: "{api}/bot{token}/{method}". It holds the
// token: show it only through mask().
std::string method_address(std::string_view api, std::string_view token, std::string_view method);

// `text` with the bot token shown as "[bot token]" and the webhook secret as "[webhook
// secret]", in every form either may take in a reply, an error or an address: raw or
// percent-encoded (hex digits in either case), letters in either case. Every path that shows
// Bot API text (replies, transport errors, addresses echoed) passes it through here.
std::string mask(std::string_view text, std::string_view token, std::string_view secret);

}  // namespace tolvane::telegram
