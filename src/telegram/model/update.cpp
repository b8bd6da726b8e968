// Decoding of bot updates and derivation of their commands.
#include "telegram/model/update.hpp"

#include <algorithm>
#include <array>

#include "json/reader.hpp"

namespace tolvane::telegram::model {

namespace {

Entity decode_entity(const json::Value& value) {
  json::Object o(value, "struct Entity");
  return Entity{o.required<std::string>("type"), o.required<std::uint64_t>("offset"),
                o.required<std::uint64_t>("length")};
}

Chat decode_chat(const json::Value& value) {
  json::Object o(value, "struct Chat");
  return Chat{o.required<std::int64_t>("id"), o.required<std::string>("type")};
}

Msg decode_message(const json::Value& value) {
  json::Object o(value, "struct Msg");
  Msg message;
  json::Object from(o.at("from"), "struct Sender");
  message.from.id = from.required<std::int64_t>("id");
  message.from.first_name = from.required<std::string>("first_name");
  message.from.last_name = from.optional<std::string>("last_name").value_or("");
  message.from.username = from.optional<std::string>("username");
  message.from.is_bot = from.optional<bool>("is_bot").value_or(false);
  message.chat = decode_chat(o.at("chat"));
  message.text = o.required<std::string>("text");
  if (const json::Value* entities = o.get("entities"))
    message.entities = json::map_array(*entities, "a sequence", decode_entity);
  return message;
}

MemberChange decode_member_change(const json::Value& value) {
  json::Object o(value, "struct ChatMemberUpdated");
  json::Object member(o.at("new_chat_member"), "struct ChatMember");
  return MemberChange{decode_chat(o.at("chat")), member.required<std::string>("status")};
}

// Telegram answers anything but 2xx by retrying for a day and holding back the chat's later
// updates, so a part we cannot use makes an update without it, not a refusal.
template <class Decode>
auto usable(const json::Value& value, Decode decode) -> std::optional<decltype(decode(value))> {
  auto decoded = core::run_decoder([&] { return decode(value); }, json::decode_failed);
  if (!decoded) return std::nullopt;
  return *std::move(decoded);
}

// The code point at `i` of valid UTF-8 (the JSON reader checked it); advances `i`.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  if (i + extra >= text.size()) {  // truncated sequence: cannot happen after the reader's check
    i = text.size();
    return 0xFFFD;
  }
  char32_t cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
  for (std::size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += 1 + extra;
  return cp;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

Result<Req> decode_update(std::string_view body) {
  return json::decode(body, [](const json::Value& value) {
    json::Object o(value, "struct Req");
    Req update;
    update.update_id = o.required<std::uint32_t>("update_id");
    if (const json::Value* message = o.get("message"))
      update.message = usable(*message, decode_message);
    if (const json::Value* change = o.get("my_chat_member"))
      update.my_chat_member = usable(*change, decode_member_change);
    return update;
  });
}

namespace {

constexpr std::string_view receive_all =
    "Receive the daily prices, the monthly beta values and announcements";

constexpr std::array<CommandInfo, 16> commands{{
    {Command::Start, "start", receive_all,
     "/start or /subscribe - receive the daily stock prices and index values, the monthly beta "
     "values and company announcements"},
    {Command::Subscribe, "subscribe", receive_all, ""},
    {Command::Unsubscribe, "unsubscribe", "Stop receiving them",
     "/unsubscribe - stop receiving them"},
    {Command::BetaValues, "beta", "Get the current beta values of each stock as a CSV file",
     "/beta - get the current beta values of each stock as a CSV file"},
    {Command::Price, "price", "Latest price of stocks, e.g. /price JKH COMB",
     "/price SYMBOL ... - the latest price of up to 10 stocks, e.g. /price JKH COMB"},
    {Command::Index, "index", "ASPI and S&P SL20", "/index - the ASPI and S&P SL20 indices"},
    {Command::Movers, "movers", "The day's largest gains and falls",
     "/movers - the day's largest gains and falls"},
    {Command::Chart, "chart", "Chart of a stock or index, e.g. /chart JKH 90",
     "/chart SYMBOL|ASPI|SNP [DAYS] - a chart of the closing values, 90 days unless you say"},
    {Command::Watch, "watch", "Add stocks to your watchlist",
     "/watch SYMBOL ... - add stocks to your watchlist"},
    {Command::Unwatch, "unwatch", "Remove stocks from your watchlist",
     "/unwatch SYMBOL ... - remove stocks from your watchlist"},
    {Command::Watchlist, "watchlist", "Your watchlist with the latest prices",
     "/watchlist - your watchlist with the latest prices"},
    {Command::Daily, "daily", "What you receive after the close: files, summary, both or off",
     "/daily files|summary|both|off - what you receive after the close"},
    {Command::Reports, "reports", "Which announcements you receive: all, watchlist or off",
     "/reports all|watchlist|off - which company announcements you receive"},
    {Command::Forget, "forget", "Delete everything stored about you",
     "/forget - delete everything stored about you"},
    {Command::Help, "help", "Show the commands", "/help - show this list"},
    {Command::Stats, "stats", "Subscribers and the latest data", "", Audience::Administrator},
}};

}  // namespace

std::span<const CommandInfo> bot_commands() {
  return commands;
}

const CommandInfo& info(Command command) {
  for (const auto& row : commands)
    if (row.command == command) return row;
  return commands.front();  // every Command has a row
}

std::optional<Command> derive_command(const Msg& message) {
  // In groups a command may be meant for another bot, and a group's anonymous administrator
  // speaks as Telegram's own bot account, which can never be sent to.
  if (message.chat.type != "private" || message.from.is_bot) return std::nullopt;
  if (message.entities.empty()) return std::nullopt;
  const Entity& entity = message.entities.front();
  // Telegram's clients treat a command only at the start of a message.
  if (entity.type != "bot_command" || entity.offset != 0) return std::nullopt;

  // Skip the span's start and its "/", then take the rest of the span; a text shorter than
  // the span gives a shorter name.
  const std::u16string text = to_utf16(message.text);
  std::u16string_view name;
  if (entity.length > 0 && entity.offset < text.size()) {
    name = std::u16string_view(text).substr(entity.offset);
    name = name.substr(std::min<std::size_t>(1, name.size()));
    name = name.substr(0, std::min<std::uint64_t>(entity.length - 1, name.size()));
  }
  // Only this bot receives a private chat's messages, so a "@botname" suffix names this bot.
  name = name.substr(0, std::min(name.find(u'@'), name.size()));
  for (const auto& row : bot_commands())
    if (std::equal(name.begin(), name.end(), row.name.begin(), row.name.end())) return row.command;
  return std::nullopt;
}

std::optional<Command> derive_command(const Req& update) {
  if (!update.message) return std::nullopt;
  return derive_command(*update.message);
}

std::string_view command_arguments(const Msg& message) {
  constexpr std::string_view blanks = " \t\n\r";
  std::string_view text = message.text;
  // The command is the first word: Telegram's clients start a command message with it.
  text.remove_prefix(std::min(text.find_first_of(blanks), text.size()));
  text.remove_prefix(std::min(text.find_first_not_of(blanks), text.size()));
  text.remove_suffix(text.size() - std::min(text.find_last_not_of(blanks) + 1, text.size()));
  return text;
}

bool is_blocked_by_user(const Req& update) {
  return update.my_chat_member && update.my_chat_member->chat.type == "private" &&
         update.my_chat_member->new_status == "kicked";
}

}  // namespace tolvane::telegram::model
