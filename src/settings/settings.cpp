// Settings: the optional JSON file, overridden key by key by TOLVANE_* variables, decoded
// into `Settings` with a default for every field.
//
// The two sources are merged into one tree first (file objects become tables that variables
// can add to or replace members of), so a variable such as TOLVANE_DB_PATH overrides just
// `db.path`. Leaves keep where they came from, so a decoding error names the key and either
// the line and column in the file or the variable.
#include "settings/settings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/decode_error.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

// The process environment as the C runtime keeps it, read only by process_environment.
extern char** environ;

namespace tolvane::settings {

namespace {

constexpr std::string_view load_code = "settings::load";
constexpr std::string_view load_context = "Loading configuration";
constexpr std::string_view load_help =
    "Make sure configuration file exists and readable by the user tolvane running as.";
constexpr std::string_view decode_code = "settings::decode";
constexpr std::string_view decode_context = "Decode loaded configuration";
constexpr std::string_view decode_help =
    "Make sure configuration file content is in valid JSON format.\n"
    "Optionally, you can remove the configuration file and let file with default configuration "
    "to be created.";

// Compared with the lowercased start of each variable name, so TOLVANE_, tolvane_ and Tolvane_ all
// match.
constexpr std::string_view prefix = "tolvane_";
// The port given to a text server address that has no port piece, such as "localhost".
constexpr std::uint16_t default_port = 5000;

// Each failure gets its code, help and context sentence here. The cause text becomes the message
// shown under that context.
Diagnostic load_failed(std::string_view cause) {
  return Diagnostic::make(load_code, cause, load_help).wrap(load_context);
}

Diagnostic decode_failed(std::string_view cause) {
  return Diagnostic::make(decode_code, cause, decode_help).wrap(decode_context);
}

// Decoding the merged tree stops at its first fault; load makes it settings::decode.
[[noreturn]] void fail(const std::string& message) {
  throw core::DecodeError(message);
}

// A JSON leaf's conversion, its failure text handed to `on_error`.
template <class T, class OnError>
T convert(const json::Value& value, OnError&& on_error) {
  auto converted =
      core::run_decoder([&] { return json::as<T>(value); },
                        [](std::string_view text) { return Diagnostic::make("", text); });
  if (!converted) on_error(converted.error().message);
  return *std::move(converted);
}

// One node of the merged configuration.
struct Member;
// A Table made from a file object keeps `file` for positions. A Table made by set_key has none,
// which where_end, origin_of and where_given treat as having no position in the file.
struct Node {
  enum class Kind { File, Env, Table };
  Kind kind = Kind::Table;
  const json::Value* file = nullptr;  // File: the value; Table: the object it came from, if any
  std::string text;                   // Env: the variable's value
  std::string variable;               // Env: the variable's name
  std::vector<Member> members;        // Table
};
struct Member {
  std::string key;
  Node node;
};

// Objects become tables recursively, in the file's member order. Arrays and all other values stay
// single File leaves that point into the parsed document, so that document must outlive the tree.
Node from_file(const json::Value& value) {
  if (value.kind() != json::Value::Kind::Object) return Node{Node::Kind::File, &value, {}, {}, {}};
  Node table{Node::Kind::Table, &value, {}, {}, {}};
  for (std::size_t i = 0; i < value.keys().size(); ++i)
    table.members.push_back({value.keys()[i], from_file(value.items()[i])});
  return table;
}

// Linear search that returns the first member with this key.
Node* find_member(Node& table, std::string_view key) {
  for (Member& m : table.members)
    if (m.key == key) return &m.node;
  return nullptr;
}

const Node* find_member(const Node& table, std::string_view key) {
  for (const Member& m : table.members)
    if (m.key == key) return &m.node;
  return nullptr;
}

// Sets the dotted `key` to `leaf`; a non-table on the way is replaced by a table.
void set_key(Node& root, std::string_view key, Node leaf) {
  Node* at = &root;
  while (true) {
    const auto dot = key.find('.');
    const std::string_view segment = key.substr(0, dot);
    Node* next = find_member(*at, segment);
    if (!next) {
      at->members.push_back({std::string(segment), Node{}});
      next = &at->members.back().node;
    }
    if (dot == std::string_view::npos) {
      *next = std::move(leaf);
      return;
    }
    if (next->kind != Node::Kind::Table) *next = Node{};
    at = next;
    key.remove_prefix(dot + 1);
  }
}

// The file source: nothing when no JSON file is found, else its top-level object.
Result<std::optional<json::Value>> read_file(const FileLookup& lookup) {
  // No file found is not an error. The result is an empty optional, and explain starts from an
  // empty tree.
  if (!lookup.read) return std::optional<json::Value>{};
  const std::string& chosen = *lookup.read;
  auto content = core::read_file(chosen);
  if (!content) return load_failed("Failed to read " + chosen + ": " + content.error().message);
  auto document = json::parse(*content);
  if (!document) return load_failed(document.error().message + " in " + chosen);
  // A document that is an array or a scalar is refused with its position. As a File leaf it would
  // have no members for any key lookup to find.
  if (document->kind() != json::Value::Kind::Object) {
    const auto at = document->position();
    return load_failed("The configuration must be a JSON object, found " + document->describe() +
                       " at line " + std::to_string(at.line) + " column " +
                       std::to_string(at.column) + " in " + chosen);
  }
  return std::optional<json::Value>(std::move(*document));
}

// -- decoding --------------------------------------------------------------------------------

std::string where(const Node& node) {
  // Variables are named, file values located by line and column. A table built only from variables
  // has no location, so the result is empty.
  if (node.kind == Node::Kind::Env) return " (from " + node.variable + ")";
  if (!node.file) return "";
  const auto at = node.file->position();
  return " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

// Where a table ends, for a member it lacks.
std::string where_end(const Node& table) {
  if (!table.file) return "";
  const auto at = table.file->end();
  return " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

// A variable's text is quoted as it is, without JSON escaping.
std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Env:
      return "string \"" + node.text + "\"";
    case Node::Kind::Table:
      return "map";
    case Node::Kind::File:
      break;
  }
  return node.file->describe();
}

// For example, TOLVANE_DB=x gives "db: invalid type: string "x", expected struct DbSettings (from
// TOLVANE_DB)".
[[noreturn]] void wrong_type(const Node& node, std::string_view key, std::string_view expected) {
  fail(std::string(key) + ": invalid type: " + describe(node) + ", expected " +
       std::string(expected) + where(node));
}

// A variable is always text, even when it holds digits.
bool is_text(const Node& node) {
  return node.kind == Node::Kind::Env ||
         (node.kind == Node::Kind::File && node.file->kind() == json::Value::Kind::String);
}

// Callers first check is_text; a File node must hold a string.
const std::string& as_text(const Node& node) {
  return node.kind == Node::Kind::Env ? node.text : node.file->text();
}

std::string decode_text(const Node& node, std::string_view key) {
  if (!is_text(node)) wrong_type(node, key, "a string");
  return as_text(node);
}

// A text holding a decimal integer (optional sign) names a number as well as a JSON number.
std::int64_t decode_int64(const Node& node, std::string_view key) {
  // JSON numbers from the file go through json::as. Text, from a file string or a variable, is
  // parsed here: "+7" gives 7, "-3" gives -3, and "7.0", "7x" or "+" are refused.
  if (node.kind == Node::Kind::File && node.file->kind() == json::Value::Kind::Number) {
    return convert<std::int64_t>(
        *node.file, [&](const std::string& why) { fail(std::string(key) + ": " + why); });
  }
  if (!is_text(node)) wrong_type(node, key, "i64");
  std::string_view text = as_text(node);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    fail(std::string(key) + ": invalid value: " + describe(node) + ", expected i64" + where(node));
  return value;
}

const Node& decode_table(const Node& node, std::string_view key, std::string_view record) {
  if (node.kind != Node::Kind::Table) wrong_type(node, key, record);
  return node;
}

// Variables are always written as JSON strings, so a variable holding 80 shows as "80". File
// values pass through json::write, numbers in its normal form.
void write(std::string& out, const Node& node) {
  switch (node.kind) {
    case Node::Kind::Env:
      json::write_string(out, node.text);
      return;
    case Node::Kind::File:
      json::write(out, *node.file);
      return;
    case Node::Kind::Table:
      break;
  }
  out += '{';
  for (std::size_t i = 0; i < node.members.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, node.members[i].key);
    out += ':';
    write(out, node.members[i].node);
  }
  out += '}';
}

std::string written_as_json(const Node& node) {
  std::string out;
  write(out, node);
  return out;
}

// The text form: "host:port", "[IPv6 address]:port", a path when it holds "/" and no ":",
// else a host on port 5000. A port piece that is there must be a number from 0 to 65535: a
// server that listens somewhere else than the operator wrote is worse than one that does not
// start.
ServerSettings server_from_text(const Node& node) {
  // Precondition: is_text(node). Worked cases: "example.org:80" is a TCP address on port 80,
  // "[::1]" is a TCP address on port 5000, "/run/app.sock" is a UNIX path, and "localhost" is a
  // TCP address on port 5000.
  const std::string_view text = as_text(node);
  const auto refuse = [&](std::string_view why) {
    fail("server: invalid value: " + describe(node) + ", " + std::string(why) + where(node));
  };
  std::string_view host = text;
  std::optional<std::string_view> piece;
  // In "[::1]:8443" the host is "::1" and the piece is "8443". Anything after "]" that does not
  // start with ':' is refused.
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) refuse("an IPv6 address in \"[\" must end with \"]\"");
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':'))
      refuse("expected \":\" and a port after the \"]\" of an IPv6 address");
    if (!rest.empty()) piece = rest.substr(1);
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    piece = text.substr(colon + 1);
  } else if (text.find('/') != std::string_view::npos) {
    return Unix{std::string(text)};
  }
  if (!piece) return Tcp{std::string(host), default_port};
  std::uint16_t port = 0;
  // Parsing straight into uint16 refuses "70000" as out of range, "80x" for its leftover text, and
  // an empty piece such as in "host:".
  const auto [end, ec] = std::from_chars(piece->data(), piece->data() + piece->size(), port);
  if (piece->empty() || ec != std::errc() || end != piece->data() + piece->size()) {
    refuse(piece->find(':') != std::string_view::npos
               ? "the port must be a number from 0 to 65535 (an IPv6 address goes in brackets: "
                 "\"[::1]:8443\")"
               : "the port must be a number from 0 to 65535");
  }
  return Tcp{std::string(host), port};
}

constexpr std::string_view bad_tcp_pair = "Invalid server Tcp address pair";

// Octal permissions of 3 or 4 digits ("0660", "660"), nothing beyond the nine permission bits.
unsigned decode_mode(const Node& node) {
  if (!is_text(node)) wrong_type(node, "server.mode", "a string");
  const std::string& text = as_text(node);
  unsigned mode = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mode, 8);
  if (text.size() < 3 || text.size() > 4 || ec != std::errc() || end != text.data() + text.size() ||
      mode > 0777)
    fail("server.mode: invalid value: " + describe(node) +
         ", expected octal permissions such as \"0660\"" + where(node));
  return mode;
}

ServerSettings decode_server(const Node& node) {
  // Built before any check, from the whole node as compact JSON, so each failure that uses it
  // shows everything given for "server".
  const std::string unsupported = "Unsupported enum: " + written_as_json(node);
  if (is_text(node)) return server_from_text(node);
  if (node.kind != Node::Kind::Table) fail(unsupported);

  std::optional<Unix> unix_socket;
  std::optional<Tcp> tcp;
  const Node* mode = nullptr;
  for (const Member& m : node.members) {
    if (m.key == "mode") {
      mode = &m.node;
    } else if (m.key == "unix") {
      // A "unix" member that is not text is skipped. If nothing else is usable, the final failure
      // reports it.
      if (is_text(m.node)) unix_socket = Unix{as_text(m.node)};
    } else if (m.key == "tcp") {
      // Only a JSON array from the file is read. A "tcp" set by a variable is text, so it is
      // skipped here.
      const json::Value* pair = m.node.kind == Node::Kind::File ? m.node.file : nullptr;
      if (!pair || pair->kind() != json::Value::Kind::Array) continue;
      const auto& items = pair->items();
      // Anything but a text host and a port that fits is refused rather than guessed at.
      if (items.size() < 2 || items[0].kind() != json::Value::Kind::String ||
          items[1].kind() != json::Value::Kind::Number)
        fail(std::string(bad_tcp_pair));
      // Items after the second are not looked at. A port number that json::as cannot make a uint16
      // fails with the same pair message.
      tcp = Tcp{items[0].text(), convert<std::uint16_t>(items[1], [](const std::string&) {
                  fail(std::string(bad_tcp_pair));
                })};
    } else {
      // Any member other than mode, unix or tcp fails at once, in member order.
      fail("Invalid server settings: " + m.key + ":" + written_as_json(m.node));
    }
  }
  // Both at once leave it open which one was meant.
  if (unix_socket && tcp) fail(unsupported);
  // A mode set next to a tcp pair is refused rather than ignored.
  if (tcp) {
    if (mode) fail("server.mode: only a UNIX socket has a mode" + where(*mode));
    return *tcp;
  }
  if (unix_socket) {
    if (mode) unix_socket->mode = decode_mode(*mode);
    return *unix_socket;
  }
  // Reached for an empty table, or one whose members were all skipped, such as a table with only
  // "mode".
  fail(unsupported);
}

// Strips or adds the final "/" an address setting is documented to have.
std::string without_trailing_slash(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}
// Adds a single slash only when there is none; "a//" keeps both.
std::string with_trailing_slash(std::string url) {
  if (!url.ends_with('/')) url += '/';
  return url;
}

// A count that must be positive: sends in flight, sends a second.
std::int64_t decode_at_least_one(const Node& node, std::string_view key) {
  const std::int64_t value = decode_int64(node, key);
  if (value < 1)
    fail(std::string(key) + ": invalid value: " + describe(node) + ", expected at least 1" +
         where(node));
  return value;
}

// Absent sections and fields keep the defaults of Settings. A section that is present must be a
// table, and within "db", "path" is required.
Settings decode(const Node& root) {
  Settings settings;
  if (const Node* node = find_member(root, "telegram")) {
    const Node& telegram = decode_table(*node, "telegram", "struct TelegramSettings");
    auto& out = settings.telegram;
    if (const Node* n = find_member(telegram, "key")) out.key = decode_text(*n, "telegram.key");
    if (const Node* n = find_member(telegram, "adminid"))
      out.adminid = decode_int64(*n, "telegram.adminid");
    if (const Node* n = find_member(telegram, "api"))
      out.api = without_trailing_slash(decode_text(*n, "telegram.api"));
    if (const Node* n = find_member(telegram, "secret"))
      out.secret = decode_text(*n, "telegram.secret");
    if (const Node* n = find_member(telegram, "parallel"))
      out.parallel = decode_at_least_one(*n, "telegram.parallel");
    if (const Node* n = find_member(telegram, "rate"))
      out.rate = decode_at_least_one(*n, "telegram.rate");
  }
  if (const Node* node = find_member(root, "db")) {
    const Node& db = decode_table(*node, "db", "struct DbSettings");
    const Node* path = find_member(db, "path");
    // A db table built only from variables has no end position, so this message names no line.
    if (!path) fail("db: missing field \"path\"" + where_end(db));
    settings.db.path = decode_text(*path, "db.path");
  }
  if (const Node* node = find_member(root, "server")) settings.server = decode_server(*node);
  if (const Node* node = find_member(root, "cse")) {
    const Node& cse = decode_table(*node, "cse", "struct CseSettings");
    if (const Node* n = find_member(cse, "api"))
      settings.cse.api = with_trailing_slash(decode_text(*n, "cse.api"));
    if (const Node* n = find_member(cse, "files"))
      settings.cse.files = with_trailing_slash(decode_text(*n, "cse.files"));
  }
  return settings;
}

// ASCII only: letters, digits, '_' and '-'.
bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The keys the records read, each with its members when it is a record ("server" is a
// value of its own: its unknown members already fail decoding).
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> known_keys = {
    {"telegram", {"key", "adminid", "api", "secret", "parallel", "rate"}},
    {"db", {"path"}},
    {"server", {}},
    {"cse", {"api", "files"}},
};

// Returns null when the parent is not a table, such as "telegram" set by a variable to plain text.
const Node* find_path(const Node& root, std::string_view key) {
  if (root.kind != Node::Kind::Table) return nullptr;
  return find_member(root, key);
}

// Where a value (or a record of values) came from: a variable wins over the file.
Origin origin_of(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Env:
      return Origin{Origin::Source::Variable, node.variable};
    case Node::Kind::File:
      return Origin{Origin::Source::File, {}};
    case Node::Kind::Table:
      break;
  }
  for (const Member& m : node.members)
    if (Origin inner = origin_of(m.node); inner.source == Origin::Source::Variable) return inner;
  return Origin{node.file ? Origin::Source::File : Origin::Source::Default, {}};
}

// A table without a file position borrows the place of its first member; an empty one gives
// nothing.
std::string where_given(const Node& node) {
  if (node.kind == Node::Kind::Env) return " (from " + node.variable + ")";
  if (node.file) return where(node);
  return node.members.empty() ? "" : where_given(node.members.front().node);
}

}  // namespace

// A host holding ':' is put in brackets, so host "::1" on port 8443 gives "[::1]:8443". A UNIX
// socket shows its path only.
std::string to_string(const ServerSettings& server) {
  if (const auto* tcp = std::get_if<Tcp>(&server)) {
    // An IPv6 address in brackets, as the text form reads it back.
    if (tcp->host.find(':') != std::string::npos)
      return "[" + tcp->host + "]:" + std::to_string(tcp->port);
    return tcp->host + ":" + std::to_string(tcp->port);
  }
  return std::get<Unix>(server).path;
}

// Each entry is split at its first '=', so values may hold '='. Entries without one are skipped.
Environment process_environment() {
  Environment out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return out;
}

// Given "conf/app", the path itself is tried first, then "conf/app.json". `tried` lists both for
// the warning. Filesystem errors land in `ec`, and an unreadable path counts as not a regular
// file.
FileLookup find_file(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  FileLookup lookup{{std::string(path)}, std::nullopt, false};
  if (fs::is_regular_file(fs::path(path), ec)) {
    // Only JSON is known; a file of another format is not ours to read.
    if (fs::path(path).extension() == ".json")
      lookup.read = std::string(path);
    else
      lookup.not_json = true;
    return lookup;
  }
  lookup.tried.push_back(std::string(path) + ".json");
  if (fs::is_regular_file(fs::path(lookup.tried.back()), ec)) lookup.read = lookup.tried.back();
  return lookup;
}

// No warning when a file will be read. A non-JSON file is named alone; otherwise every tried path
// is listed, joined by ", ".
std::optional<std::string> unused_file_warning(const FileLookup& lookup) {
  if (lookup.read) return std::nullopt;
  if (lookup.not_json)
    return "Warning: settings file " + lookup.tried.front() +
           " is not read: only \".json\" files are; going on without it";
  std::string tried;
  for (const std::string& path : lookup.tried) tried += (tried.empty() ? "" : ", ") + path;
  return "Warning: no settings file found (tried " + tried + "); going on without it";
}

// The text must have at least one digit before the first colon and nothing but digits there, then
// 30 or more token characters after it.
bool is_bot_token(std::string_view token) {
  const auto colon = token.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (const char c : token.substr(0, colon))
    if (c < '0' || c > '9') return false;
  const std::string_view rest = token.substr(colon + 1);
  return rest.size() >= 30 && std::all_of(rest.begin(), rest.end(), is_token_char);
}

// One to 256 token characters.
bool is_webhook_secret(std::string_view secret) {
  return !secret.empty() && secret.size() <= 256 &&
         std::all_of(secret.begin(), secret.end(), is_token_char);
}

// The file tree is built first, variables are laid over it, then the tree is decoded. Origins and
// unknown keys are gathered only when decoding succeeds.
Result<Explained> explain(std::string_view path, const Environment& environment) {
  Explained out;
  out.file = find_file(path);
  auto file = read_file(out.file);
  if (!file) return std::move(file).error();
  Node root = *file ? from_file(**file) : Node{};

  // Shorter keys first, so TOLVANE_DB_PATH refines a TOLVANE_DB given beside it.
  std::vector<std::pair<std::string, const std::pair<std::string, std::string>*>> overrides;
  for (const auto& variable : environment) {
    const std::string& name = variable.first;
    // A name must be longer than the prefix, so a bare TOLVANE_ is skipped.
    if (name.size() <= prefix.size() || core::to_lower(name.substr(0, prefix.size())) != prefix)
      continue;
    // A name that is not UTF-8 is skipped quietly, but a matching name with a non-UTF-8 value
    // stops loading.
    if (!core::is_utf8(name)) continue;
    if (!core::is_utf8(variable.second))
      return load_failed("Environment variable " + name + " does not hold valid Unicode");
    // For example, TOLVANE_TELEGRAM_ADMINID becomes the key "telegram.adminid".
    std::string key = core::to_lower(std::string_view(name).substr(prefix.size()));
    std::replace(key.begin(), key.end(), '_', '.');
    overrides.emplace_back(std::move(key), &variable);
  }
  // "db" sorts before "db.path" because a prefix compares less. set_key then turns the "db" leaf
  // into a table holding "path".
  std::sort(overrides.begin(), overrides.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, variable] : overrides)
    set_key(root, key, Node{Node::Kind::Env, nullptr, variable->second, variable->first, {}});

  // Any fail thrown during decoding becomes settings::decode through decode_failed.
  out.settings = TRY(core::run_decoder([&] { return decode(root); }, decode_failed));
  // "server" gets one origin for its whole value; each record gets one origin per known member.
  // Anything absent gets a default Origin.
  for (const auto& [key, members] : known_keys) {
    const Node* node = find_path(root, key);
    if (members.empty()) {
      out.origins[std::string(key)] = node ? origin_of(*node) : Origin{};
      continue;
    }
    for (const std::string_view name : members) {
      const Node* leaf = node ? find_path(*node, name) : nullptr;
      out.origins[std::string(key) + "." + std::string(name)] = leaf ? origin_of(*leaf) : Origin{};
    }
    // Members of a record table that the list does not know are reported with where they were
    // given.
    if (node && node->kind == Node::Kind::Table)
      for (const Member& m : node->members)
        if (std::find(members.begin(), members.end(), m.key) == members.end())
          out.unknown.push_back(std::string(key) + "." + m.key + where_given(m.node));
  }
  // At the top level, "config" and an empty key are not reported as unknown.
  for (const Member& m : root.members)
    if (m.key != "config" &&
        std::none_of(known_keys.begin(), known_keys.end(),
                     [&](const auto& k) { return k.first == m.key; }) &&
        !std::string_view(m.key).empty())
      out.unknown.push_back(m.key + where_given(m.node));
  return out;
}

// Same sources and failures as explain; only the decoded settings are kept.
Result<Settings> load(std::string_view path, const Environment& environment) {
  auto explained = explain(path, environment);
  if (!explained) return std::move(explained).error();
  return std::move(explained->settings);
}

}  // namespace tolvane::settings
