// One open SQLite connection with its prepared-statement cache (internal to the db module).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"

namespace tolvane::db {

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens read-write (created when missing) with the busy time-out and foreign keys on.
  static Result<std::unique_ptr<Connection>> open(const std::string& path,
                                                  std::chrono::milliseconds busy_timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A reset statement from the cache, prepared on first use; fails with SQLite's message.
  Result<sqlite3_stmt*> prepare(std::string_view sql);
  // Runs statements without parameters (migrations, BEGIN/COMMIT/ROLLBACK).
  Result<void> exec(const std::string& sql);
  std::string error() const { return sqlite3_errmsg(handle_); }

  sqlite3* handle() const { return handle_; }
  Clock::time_point created() const { return created_; }
  Clock::time_point last_used = Clock::now();

 private:
  explicit Connection(sqlite3* handle) : handle_(handle) {}

  // Looked up by the text as given: no copy of it for every statement run.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  static constexpr std::size_t cache_capacity = 100;
  sqlite3* handle_;
  Clock::time_point created_ = Clock::now();
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache_;
};

}  // namespace tolvane::db
