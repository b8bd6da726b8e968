// The connection pool over the one SQLite file, statements with bound parameters, and
// transactions that roll back unless committed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/decode_error.hpp"
#include "core/result.hpp"

struct sqlite3_stmt;

namespace tolvane::db {

// Bytes bound as a BLOB (a plain text binds as TEXT).
struct Blob {
  std::string_view bytes;
};

// A statement parameter. Numbers bind as SQL numbers (a float is widened to double first),
// absent optionals as NULL, texts as TEXT.
class Param {
 public:
  Param(std::nullopt_t) {}
  Param(std::nullptr_t) {}
  Param(double v) : value_(v) {}
  Param(float v) : value_(static_cast<double>(v)) {}
  Param(std::int64_t v) : value_(v) {}
  Param(std::uint32_t v) : value_(static_cast<std::int64_t>(v)) {}
  Param(int v) : value_(static_cast<std::int64_t>(v)) {}
  Param(bool v) : value_(static_cast<std::int64_t>(v ? 1 : 0)) {}
  Param(std::string_view v) : value_(v) {}
  Param(const std::string& v) : value_(std::string_view(v)) {}
  Param(const char* v) : value_(std::string_view(v)) {}
  Param(Blob v) : value_(v) {}
  template <class T>
  Param(const std::optional<T>& v) {
    if (v) *this = Param(*v);
  }

  void bind(sqlite3_stmt* statement, int index) const;

 private:
  std::variant<std::monostate, std::int64_t, double, std::string_view, Blob> value_;
};

// One result row. Readers throw core::DecodeError on NULL (non-optional) or unreadable values;
// row callbacks may throw it too. Either becomes the statement's failed Result.
// Numbers stored as text (TEXT affinity) are read back by parsing that text.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

  bool is_null(int column) const;
  std::string text(int column) const;
  // The bytes of a BLOB or TEXT value, as stored.
  std::string blob(int column) const;
  std::int64_t integer(int column) const;
  std::uint32_t u32(int column) const;
  double real(int column) const;
  float real32(int column) const;
  bool boolean(int column) const;

  template <class T>
  std::optional<T> optional(int column, T (Row::*read)(int) const) const {
    if (is_null(column)) return std::nullopt;
    return (this->*read)(column);
  }

 private:
  sqlite3_stmt* statement_;
};

using Params = std::initializer_list<Param>;
using RowFn = std::function<void(const Row&)>;

class Connection;

// Runs statements somewhere: on any pooled connection (Pool) or on one connection (Transaction).
// Failures carry SQLite's message; callers wrap them in their own diagnostic.
class Executor {
 public:
  virtual ~Executor() = default;

  // Runs one statement; returns the number of rows it changed.
  Result<std::uint64_t> execute(std::string_view sql, Params params = {});
  // Runs a query and calls `on_row` for each row.
  Result<void> for_each(std::string_view sql, Params params, const RowFn& on_row);

  template <class F>
  auto all(std::string_view sql, Params params, F map)
      -> Result<std::vector<decltype(map(std::declval<const Row&>()))>> {
    std::vector<decltype(map(std::declval<const Row&>()))> rows;
    auto done = for_each(sql, params, [&](const Row& row) { rows.push_back(map(row)); });
    if (!done) return std::move(done).error();
    return rows;
  }
  // The first row, none when there is no row.
  template <class F>
  auto first(std::string_view sql, Params params, F map)
      -> Result<std::optional<decltype(map(std::declval<const Row&>()))>> {
    std::optional<decltype(map(std::declval<const Row&>()))> row;
    auto done = for_each(sql, params, [&](const Row& r) {
      if (!row) row.emplace(map(r));
    });
    if (!done) return std::move(done).error();
    return row;
  }
  // Exactly the first row; no row is a failure like any database error.
  template <class F>
  auto one(std::string_view sql, Params params, F map)
      -> Result<decltype(map(std::declval<const Row&>()))> {
    auto row = first(sql, params, map);
    if (!row) return std::move(row).error();
    if (!*row) return no_rows();
    return std::move(**row);
  }

 protected:
  // Prepares `sql` (cached per connection), binds `params` in order ($1, $2, ... or ?),
  // steps it to the end, calling `on_row` for each row when given; returns rows changed.
  virtual Result<std::uint64_t> run(std::string_view sql, Params params, const RowFn* on_row) = 0;

 private:
  static Diagnostic no_rows();
};

class Transaction;

// A lock whose taking can give up after a while. Not std::timed_mutex: its timed lock is
// pthread_mutex_clocklock, which ThreadSanitizer does not follow, so every unlock after one
// reads as the unlock of a free mutex and would bury real reports.
class TimedLock {
 public:
  bool try_lock_for(std::chrono::milliseconds timeout);
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

class Pool final : public Executor, public std::enable_shared_from_this<Pool> {
 public:
  struct Options {
    std::size_t max_connections = 10;
    std::chrono::seconds acquire_timeout{30};
    std::chrono::minutes idle_timeout{10};
    std::chrono::minutes max_lifetime{30};
    std::chrono::milliseconds busy_timeout{5000};
  };

  // Opens the file (read-write, created when missing) and its first connection.
  static Result<std::shared_ptr<Pool>> open(const std::string& path, Options options);
  static Result<std::shared_ptr<Pool>> open(const std::string& path) {
    return open(path, Options{});
  }
  ~Pool() override;

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const std::string& path() const { return path_; }

 protected:
  Result<std::uint64_t> run(std::string_view sql, Params params, const RowFn* on_row) override;

 private:
  friend class Transaction;
  friend Result<std::shared_ptr<Pool>> connect(const std::string& path);
  friend Result<Transaction> start_transaction(Pool& pool);
  friend Result<void> commit_transaction(Transaction transaction);
  Pool(std::string path, Options options);
  Result<std::unique_ptr<Connection>> acquire();
  void release(std::unique_ptr<Connection> connection);
  Result<std::unique_lock<TimedLock>> lock_writer();

  std::string path_;
  Options options_;
  std::mutex mutex_;
  std::condition_variable_any returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
  // Within one process writes take turns, so our own connections never starve each other in
  // SQLite's busy handler; SQLite's file locks still coordinate the two programs.
  TimedLock writer_;
};

// A transaction on one pooled connection, begun with BEGIN IMMEDIATE; rolled back when
// dropped without commit_transaction.
class Transaction final : public Executor {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() override;

 protected:
  Result<std::uint64_t> run(std::string_view sql, Params params, const RowFn* on_row) override;

 private:
  friend Result<Transaction> start_transaction(Pool& pool);
  friend Result<void> commit_transaction(Transaction transaction);
  Transaction(Pool& pool, std::unique_ptr<Connection> connection,
              std::unique_lock<TimedLock> writer);

  Pool* pool_;
  std::unique_ptr<Connection> connection_;
  std::unique_lock<TimedLock> writer_;
};

// Fails with db::start_transaction / "Starting new transaction".
Result<Transaction> start_transaction(Pool& pool);
// Fails with db::commit_transaction / "Commiting transaction"; the transaction is rolled back.
Result<void> commit_transaction(Transaction transaction);

// Opens the database at `path` and applies the pending migrations. Fails with db::connect.
Result<std::shared_ptr<Pool>> connect(const std::string& path);

}  // namespace tolvane::db
