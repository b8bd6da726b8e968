// Bot API addresses and the masking of its two credentials.
#include "telegram/bot_api.hpp"

#include <array>

#include "core/text.hpp"

namespace tolvane::telegram {

std::string method_address(std::string_view api, std::string_view token, std::string_view method) {
  std::string address;
  // The extra 5 bytes are the "/bot" and "/" placed around the token, so the appends below never
  // reallocate.
  address.reserve(api.size() + token.size() + method.size() + 5);
  address.append(api).append("/bot").append(token).append("/").append(method);
  return address;
}

std::string mask(std::string_view text, std::string_view token, std::string_view secret) {
  // Each credential is paired with the label that replaces it, and core::redact applies both pairs
  // to the whole text.
  const std::array<core::Secret, 2> secrets{{{token, "[bot token]"}, {secret, "[webhook secret]"}}};
  return core::redact(text, secrets);
}

}  // namespace tolvane::telegram
