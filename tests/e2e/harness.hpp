// What the end-to-end tests of `tolvane` share: a temporary working directory with a settings
// file and a database, stand-ins of the exchange and of the Bot API on loopback, and a run of
// the built executable with the clock pinned by faketime.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "kit/bot_api.hpp"
#include "kit/exchange.hpp"
#include "kit/process.hpp"
#include "kit/stand_in.hpp"
#include "support/temp_dir.hpp"
#include "telegram/model/subscriber.hpp"

namespace tolvane::e2e {

using test::BotApi;
using test::Exchange;
using test::method;
using test::RecordedPart;
using test::RecordedRequest;
using test::Reply;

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
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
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
      row.reserve(columns);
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
  // Sends in flight; the program's default unless set. Sends start in list order either way.
  std::optional<std::int64_t> parallel;
  std::optional<std::int64_t> rate;            // sends a second; the program's default unless set
  std::vector<std::string> extra_environment;  // "NAME=VALUE" for the run, besides the clock's

 private:
  void write_settings() const {
    std::ofstream file(dir.file("settings.json"));
    file << R"({"telegram": {"key": ")" << bot_key << R"(", "adminid": )" << admin_chat
         << R"(, "api": ")" << telegram_api.value_or(bot.base()) << '"';
    if (parallel) file << R"(, "parallel": )" << *parallel;
    if (rate) file << R"(, "rate": )" << *rate;
    file << R"(}, "db": {"path": ")" << database() << R"("}, "cse": {"api": ")"
         << cse_api.value_or(exchange.api()) << R"(", "files": ")" << exchange.files() << R"("}})";
  }

  std::shared_ptr<db::Pool> pool_;
};

// The captions of a sendMediaGroup call as Telegram reads them, after JSON decoding.
inline std::vector<std::string> media_captions(const RecordedRequest& call) {
  std::vector<std::string> captions;
  const auto media = boost::json::parse(call.part("media").value_or(""));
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
