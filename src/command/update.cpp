// update: a price list supplied by the operator as a JSON file, stored under a date of their
// choice and, on request, sent to the administrator.
#include "command/update.hpp"

#include <string>
#include <utility>

#include "command/notify.hpp"
#include "core/file.hpp"
#include "core/utf8.hpp"
#include "cse/csv.hpp"
#include "cse/decode.hpp"
#include "cse/model/stock.hpp"
#include "telegram/message.hpp"

namespace tolvane::command {
namespace {

constexpr std::string_view update_code = "command::update";
constexpr std::string_view read_context = "Failed to read price data file.";
constexpr std::string_view parse_context = "Failed to parse JSON data.";
constexpr std::string_view not_utf8 = "stream did not contain valid UTF-8";

Diagnostic read_failed(std::string_view cause) {
  return Diagnostic::make(update_code, cause).wrap(read_context);
}

Diagnostic parse_failed(const Diagnostic& cause) {
  return Diagnostic::make(update_code, cause.message).wrap(parse_context);
}

// The whole file as UTF-8 text; the system's error text when it cannot be read.
Result<std::string> read_text(const std::string& path) {
  auto text = core::read_file(path);
  if (!text) return read_failed(text.error().message);
  if (!core::is_utf8(*text)) return read_failed(not_utf8);
  return text;
}

std::string prices_caption(std::string_view day) {
  return "Manually updated stock price list for " + std::string(day) + ".";
}

}  // namespace

Result<void> update(const Update& args, const Context& context) {
  const date::Date day = args.date ? *args.date : context.today;

  const auto text = TRY(read_text(args.json_file));
  auto list = cse::decode_stock_list(text);
  if (!list) return parse_failed(list.error());

  TRY(cse::model::Stock::save(context.pool, day, list->stocks));
  if (!args.notify) return {};

  const std::string formatted = date::format_date(day);
  auto message = telegram::attach(
      telegram::FileMessage::create(context.telegram), cse::build_prices_csv(list->stocks),
      "prices-" + formatted + ".csv", telegram::escape_markdown(prices_caption(formatted)));
  return send_to_admin(message, telegram::deliver_media_group, context.delivery);
}

}  // namespace tolvane::command
