// What the end-to-end tests of `tolvane` share: a temporary working directory with a settings
// file and a database, stand-ins of the exchange and of the Bot API on loopback, and a run of
// the built executable with the clock pinned by faketime.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "support/process.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"
#include "telegram/model/subscriber.hpp"

namespace tolvane::e2e {

using test::RecordedPart;
using test::RecordedRequest;
using Reply = test::StandIn::Reply;

// The exchange: each endpoint below "/api/" answers from its own handler; an endpoint
// without one answers 404. Report files would live below "/files/".
class Exchange {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  Exchange()
      : server_([this](const RecordedRequest& request) {
          std::lock_guard lock(mutex_);
          auto found = handlers_.find(request.path);
          if (found == handlers_.end()) return Reply{404, "not found", "text/plain"};
          return found->second(request);
        }) {}

  void on(const std::string& endpoint, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_["/api/" + endpoint] = std::move(handler);
  }
  void on(const std::string& endpoint, std::string body) {
    on(endpoint, [body = std::move(body)](const RecordedRequest&) { return Reply{200, body}; });
  }

  std::string api() const { return server_.url("/api/"); }
  std::string files() const { return server_.url("/files/"); }
  std::string site() const { return server_.url(""); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  test::StandIn server_;
};

// The Bot API: answers by the call's chat_id part; 200 with an ok body unless told otherwise.
class BotApi {
 public:
  BotApi()
      : server_([this](const RecordedRequest& request) {
          std::lock_guard lock(mutex_);
          auto found = replies_.find(part(request, "chat_id"));
          return found == replies_.end() ? others_ : found->second;
        }) {}

  void answer(std::int64_t chat, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[std::to_string(chat)] = std::move(reply);
  }
  void answer_others(Reply reply) {
    std::lock_guard lock(mutex_);
    others_ = std::move(reply);
  }

  std::string base() const { return server_.url(""); }
  std::vector<RecordedRequest> calls() const { return server_.requests(); }

  // The value of the first part named `name`; empty when there is none.
  static std::string part(const RecordedRequest& request, std::string_view name) {
    for (const auto& p : request.parts) {
      if (p.name == name) return p.value;
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  Reply others_{200, R"({"ok":true,"result":[]})"};
  test::StandIn server_;
};

constexpr std::string_view bot_key = "42:secret-token";
constexpr std::int64_t admin_chat = 900;

// One test's world: directory, database, stand-ins, and the executable run inside it.
class Cli {
 public:
  Cli() {
    auto connected = db::connect(database());
    if (!connected) throw std::runtime_error(connected.error().message);
    pool_ = std::move(*connected);
  }

  db::Pool& pool() { return *pool_; }
  std::string database() const { return dir.file("database"); }

  // Runs `tolvane -c settings.json ARGS...` in the directory with the local clock starting at
  // `now` ("YYYY-MM-DD hh:mm:ss" in zone `tz`).
  test::Outcome run(const std::string& now, const std::vector<std::string>& args,
                    const std::string& tz = "UTC") {
    write_settings();
    std::vector<std::string> argv = {now, std::string(TOLVANE_BIN_DIR) + "/tolvane", "-c",
                                     dir.file("settings.json")};
    argv.insert(argv.end(), args.begin(), args.end());
    // Only the calendar clock is faked: timed waits run on the monotonic clock, which
    // libfaketime would otherwise shift too. A sanitizer build must accept libfaketime
    // being loaded before its runtime.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TZ=" + tz,
                                            "DONT_FAKE_MONOTONIC=1",
                                            "ASAN_OPTIONS=verify_asan_link_order=0"};
    return test::run_program("/usr/bin/faketime",
                             test::Launch{argv, environment, dir.path(), std::nullopt});
  }

  void subscribe(std::int64_t id, const std::string& username, bool active = true) {
    using namespace std::chrono;
    telegram::model::Subscriber s{id,       "First " + username,   "Last",
                                  username, 2025y / December / 1d, active};
    auto created = telegram::model::Subscriber::create(pool(), s);
    ASSERT_TRUE(created.ok()) << created.error().message;
  }

  // The `active` flag of each stored subscriber, by id.
  std::map<std::int64_t, bool> active_flags() {
    auto rows = pool().all("SELECT `id`, `active` FROM `subscriber`", {},
                           [](const db::Row& r) { return std::pair(r.integer(0), r.boolean(1)); });
    if (!rows) throw std::runtime_error(rows.error().message);
    return {rows->begin(), rows->end()};
  }

  // Every row of `sql` with each column read as text (NULL as "NULL").
  std::vector<std::vector<std::string>> rows(std::string_view sql, int columns,
                                             db::Params params = {}) {
    auto got = pool().all(sql, params, [columns](const db::Row& r) {
      std::vector<std::string> row;
      for (int c = 0; c < columns; ++c) row.push_back(r.is_null(c) ? "NULL" : r.text(c));
      return row;
    });
    if (!got) throw std::runtime_error(got.error().message);
    return *got;
  }

  test::TempDir dir;
  Exchange exchange;
  BotApi bot;
  std::optional<std::string> cse_api;       // instead of the exchange stand-in's
  std::optional<std::string> telegram_api;  // instead of the Bot API stand-in's

 private:
  void write_settings() const {
    std::ofstream file(dir.file("settings.json"));
    file << R"({"telegram": {"key": ")" << bot_key << R"(", "adminid": )" << admin_chat
         << R"(, "api": ")" << telegram_api.value_or(bot.base()) << R"("}, "db": {"path": ")"
         << database() << R"("}, "cse": {"api": ")" << cse_api.value_or(exchange.api())
         << R"(", "files": ")" << exchange.files() << R"("}})";
  }

  std::shared_ptr<db::Pool> pool_;
};

// The Bot API method a recorded call went to ("sendMediaGroup", ...).
inline std::string method(const RecordedRequest& call) {
  return call.path.substr(call.path.rfind('/') + 1);
}

// The captions of a sendMediaGroup call as Telegram reads them, after JSON decoding.
inline std::vector<std::string> media_captions(const RecordedRequest& call) {
  std::vector<std::string> captions;
  const auto media = boost::json::parse(BotApi::part(call, "media"));
  for (const auto& item : media.as_array()) {
    captions.emplace_back(item.at("caption").as_string());
  }
  return captions;
}

// The form fields of an application/x-www-form-urlencoded request.
inline std::vector<std::pair<std::string, std::string>> form(const RecordedRequest& request) {
  return test::parse_form(request.body);
}

}  // namespace tolvane::e2e
