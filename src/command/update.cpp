// update: a price list supplied by the operator as a JSON file, stored under a date of their
// choice and, on request, sent to the administrator.
#include "command/subcommands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "command/notify.hpp"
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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file as UTF-8 text; the system's error text when it cannot be read.
Result<std::string> read_text(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return read_failed(std::strerror(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(std::strerror(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_utf8(text)) return read_failed(not_utf8);
  return text;
}

std::string prices_caption(std::string_view day) {
  return "Manually updated stock price list for " + std::string(day) + ".";
}

}  // namespace

Result<void> update(const Update& args, const Context& context) {
  const date::Date day = args.date ? *args.date : date::today();

  const auto text = TRY(read_text(args.json_file));
  auto list = cse::decode_stock_list(text);
  if (!list) return parse_failed(list.error());

  TRY(cse::model::Stock::save(context.pool, day, list->stocks));
  if (!args.notify) return {};

  const std::string formatted = date::format_date(day);
  auto message = telegram::attach(
      telegram::Message::with_attachments(context.telegram), cse::build_prices_csv(list->stocks),
      "prices-" + formatted + ".csv", telegram::escape_markdown(prices_caption(formatted)));
  return send_to_admin(message, telegram::send_media_group);
}

}  // namespace tolvane::command
