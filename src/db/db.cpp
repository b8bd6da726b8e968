// The pool, statement execution with bound parameters, row readers and transactions.
#include "db/db.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/migrations.hpp"

namespace tolvane::db {

namespace {

Diagnostic failure(std::string_view message) {
  return Diagnostic::make("db", message);
}

// A plain file path, not SQLite's memory or URI forms.
bool is_file_path(const std::string& path) {
  return !path.empty() && path != ":memory:" && !path.starts_with("file:");
}

std::string parent_directory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The database holds subscribers' ids and names, so a new file is made readable and writable
// by owner and group only, whatever the umask; SQLite gives its journal the database's mode.
// An existing file keeps its mode. Made by root in a directory of another user (an operator
// trying a command before the service ran), the file goes to that directory's owner, so the
// service can still open it; SQLite hands its journals the database's owner in turn.
void create_private(const std::string& path) {
  if (!is_file_path(path)) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return;  // there already, or not creatable: SQLite's own open reports the latter
  ::fchmod(fd, 0660);
  struct stat directory {};
  if (::geteuid() == 0 && ::stat(parent_directory(path).c_str(), &directory) == 0 &&
      directory.st_uid != 0) {
    // Best effort: a file left to root is reported plainly when the service opens it.
    [[maybe_unused]] const int chowned = ::fchown(fd, directory.st_uid, directory.st_gid);
  }
  ::close(fd);
}

std::string user_name(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

std::string group_name(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

// Why `path` cannot be opened, in the system's words, and for a permission failure who owns
// the file (or, before it exists, its directory) and who is asking: the usual cause is a
// file made by root before the service's user ever ran.
std::string open_failure(const std::string& path, std::string message, int error_number) {
  if (error_number != 0) message += fmt::format(": {}", std::strerror(error_number));
  const bool denied = error_number == EACCES || error_number == EPERM || error_number == EROFS;
  if (!denied || !is_file_path(path)) return message;
  std::string target = path;
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) {
    target = parent_directory(path);
    if (::stat(target.c_str(), &status) != 0) return message;
  }
  return message + fmt::format(" ({} belongs to {}:{}, mode {:04o}; this program runs as {})",
                               target, user_name(status.st_uid), group_name(status.st_gid),
                               status.st_mode & 07777, user_name(::geteuid()));
}

}  // namespace

// ---- Connection

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path,
                                                     std::chrono::milliseconds busy_timeout) {
  // SQLite's memory statistics take one lock for the whole process at every allocation;
  // nothing here reads them. (Only possible before SQLite starts: later it is refused, harmless.)
  static const int no_statistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)no_statistics;
  sqlite3* handle = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    const int error_number = handle ? sqlite3_system_errno(handle) : 0;
    sqlite3_close_v2(handle);
    return failure(open_failure(path, std::move(message), error_number));
  }
  // SQLite quietly opens a file it may not write read-only; every later write would fail
  // with "attempt to write a readonly database" instead of saying why.
  if (sqlite3_db_readonly(handle, "main") == 1) {
    sqlite3_close_v2(handle);
    return failure(open_failure(path, "unable to open database file for writing", EACCES));
  }
  std::unique_ptr<Connection> connection(new Connection(handle));
  sqlite3_busy_timeout(handle, static_cast<int>(busy_timeout.count()));
  TRY(connection->exec("PRAGMA foreign_keys = ON"));
  return connection;
}

Connection::~Connection() {
  for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
  sqlite3_close_v2(handle_);
}

Result<sqlite3_stmt*> Connection::prepare(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                         SQLITE_PREPARE_PERSISTENT, &statement, &tail) != SQLITE_OK) {
    return failure(error());
  }
  if (!statement) return failure("empty statement");
  if (cache_.size() >= cache_capacity) {
    for (auto& [text, old] : cache_) sqlite3_finalize(old);
    cache_.clear();
  }
  cache_.emplace(std::string(sql), statement);
  return statement;
}

Result<void> Connection::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : error();
    sqlite3_free(message);
    return failure(text);
  }
  return {};
}

// ---- Param and Row

void Param::bind(sqlite3_stmt* statement, int index) const {
  struct Binder {
    sqlite3_stmt* s;
    int i;
    void operator()(std::monostate) const { sqlite3_bind_null(s, i); }
    void operator()(std::int64_t v) const { sqlite3_bind_int64(s, i, v); }
    void operator()(double v) const { sqlite3_bind_double(s, i, v); }
    void operator()(std::string_view v) const {
      sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    void operator()(Blob v) const {
      sqlite3_bind_blob64(s, i, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    }
  };
  std::visit(Binder{statement, index}, value_);
}

namespace {

[[noreturn]] void bad_column(int column, std::string_view why) {
  throw core::DecodeError(fmt::format("error occurred while decoding column {}: {}", column, why));
}

void not_null(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL)
    bad_column(column, "unexpected null; try decoding as an `Option`");
}

std::string_view column_text(sqlite3_stmt* s, int column) {
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return {data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column))};
}

}  // namespace

bool Row::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string Row::text(int column) const {
  not_null(statement_, column);
  return std::string(column_text(statement_, column));
}

std::string Row::blob(int column) const {
  not_null(statement_, column);
  const void* bytes = sqlite3_column_blob(statement_, column);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
  return bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
}

std::int64_t Row::integer(int column) const {
  not_null(statement_, column);
  if (sqlite3_column_type(statement_, column) == SQLITE_INTEGER)
    return sqlite3_column_int64(statement_, column);
  std::string_view text = column_text(statement_, column);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty())
    bad_column(column, fmt::format("\"{}\" is not an integer", text));
  return value;
}

std::uint32_t Row::u32(int column) const {
  std::int64_t value = integer(column);
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
    bad_column(column, fmt::format("{} is out of range for u32", value));
  return static_cast<std::uint32_t>(value);
}

double Row::real(int column) const {
  not_null(statement_, column);
  int type = sqlite3_column_type(statement_, column);
  if (type == SQLITE_FLOAT || type == SQLITE_INTEGER)
    return sqlite3_column_double(statement_, column);
  std::string_view text = column_text(statement_, column);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty())
    bad_column(column, fmt::format("\"{}\" is not a number", text));
  return value;
}

float Row::real32(int column) const {
  return static_cast<float>(real(column));
}

bool Row::boolean(int column) const {
  return integer(column) != 0;
}

// ---- Executor

namespace {

// Binds in order: "$N" names where the statement uses them, else positions (for "?").
void bind_all(sqlite3_stmt* statement, Params params) {
  int index = 1;
  char name[16];
  for (const Param& param : params) {
    std::snprintf(name, sizeof name, "$%d", index);
    int at = sqlite3_bind_parameter_index(statement, name);
    param.bind(statement, at > 0 ? at : index);
    ++index;
  }
}

Result<std::uint64_t> step_all(Connection& connection, sqlite3_stmt* statement, Params params,
                               const RowFn* on_row) {
  bind_all(statement, params);
  auto stepped = core::run_decoder(
      [&]() -> Result<void> {
        while (true) {
          const int rc = sqlite3_step(statement);
          if (rc == SQLITE_ROW) {
            if (on_row) (*on_row)(Row(statement));
            continue;
          }
          if (rc == SQLITE_DONE) return {};
          return failure(connection.error());
        }
      },
      failure);
  sqlite3_reset(statement);
  if (!stepped) return std::move(stepped).error();
  return static_cast<std::uint64_t>(sqlite3_changes64(connection.handle()));
}

}  // namespace

Result<std::uint64_t> Executor::execute(std::string_view sql, Params params) {
  return run(sql, params, nullptr);
}

Result<void> Executor::for_each(std::string_view sql, Params params, const RowFn& on_row) {
  TRY(run(sql, params, &on_row));
  return {};
}

Diagnostic Executor::no_rows() {
  return failure("no rows returned by a query that expected to return at least one row");
}

// ---- Pool

Pool::Pool(std::string path, Options options) : path_(std::move(path)), options_(options) {}

Pool::~Pool() = default;

Result<std::shared_ptr<Pool>> Pool::open(const std::string& path, Options options) {
  create_private(path);
  std::shared_ptr<Pool> pool(new Pool(path, options));
  // Open one connection now so a file that cannot be opened fails at start-up.
  auto first = TRY(pool->acquire());
  pool->release(std::move(first));
  return pool;
}

Result<std::unique_ptr<Connection>> Pool::acquire() {
  std::unique_lock lock(mutex_);
  auto deadline = Connection::Clock::now() + options_.acquire_timeout;
  while (true) {
    while (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      auto now = Connection::Clock::now();
      if (now - connection->created() > options_.max_lifetime ||
          now - connection->last_used > options_.idle_timeout) {
        --open_;
        continue;  // closed by its destructor
      }
      return connection;
    }
    if (open_ < options_.max_connections) {
      ++open_;
      lock.unlock();
      auto connection = Connection::open(path_, options_.busy_timeout);
      if (!connection) {
        lock.lock();
        --open_;
        returned_.notify_one();
      }
      return connection;
    }
    if (returned_.wait_until(lock, deadline) == std::cv_status::timeout)
      return failure("pool timed out while waiting for an open connection");
  }
}

void Pool::release(std::unique_ptr<Connection> connection) {
  connection->last_used = Connection::Clock::now();
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }
  returned_.notify_one();
}

bool TimedLock::try_lock_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!released_.wait_for(lock, timeout, [&] { return !held_; })) return false;
  held_ = true;
  return true;
}

void TimedLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

Result<std::unique_lock<TimedLock>> Pool::lock_writer() {
  std::unique_lock writer(writer_, std::defer_lock);
  if (!writer.try_lock_for(options_.busy_timeout)) return failure("database is locked");
  return writer;
}

Result<std::uint64_t> Pool::run(std::string_view sql, Params params, const RowFn* on_row) {
  auto connection = TRY(acquire());
  struct Return {
    Pool& pool;
    std::unique_ptr<Connection>& connection;
    ~Return() { pool.release(std::move(connection)); }
  } give_back{*this, connection};
  sqlite3_stmt* statement = TRY(connection->prepare(sql));
  std::unique_lock<TimedLock> writer;
  if (!sqlite3_stmt_readonly(statement)) writer = TRY(lock_writer());
  return step_all(*connection, statement, params, on_row);
}

// ---- Transactions

Transaction::Transaction(Pool& pool, std::unique_ptr<Connection> connection,
                         std::unique_lock<TimedLock> writer)
    : pool_(&pool), connection_(std::move(connection)), writer_(std::move(writer)) {}

Transaction::Transaction(Transaction&& other) noexcept
    : pool_(other.pool_),
      connection_(std::move(other.connection_)),
      writer_(std::move(other.writer_)) {}

Transaction::~Transaction() {
  if (!connection_) return;
  (void)connection_->exec("ROLLBACK");  // nothing more to do if even that fails
  pool_->release(std::move(connection_));
}

Result<std::uint64_t> Transaction::run(std::string_view sql, Params params, const RowFn* on_row) {
  sqlite3_stmt* statement = TRY(connection_->prepare(sql));
  return step_all(*connection_, statement, params, on_row);
}

namespace {

Diagnostic begin_failed(std::string_view cause) {
  return Diagnostic::make("db::start_transaction", cause).wrap("Starting new transaction");
}

}  // namespace

Result<Transaction> start_transaction(Pool& pool) {
  auto writer = pool.lock_writer();
  if (!writer) return begin_failed(writer.error().message);
  auto connection = pool.acquire();
  if (!connection) return begin_failed(connection.error().message);
  // IMMEDIATE takes the write lock now, waiting out the busy time-out like any statement;
  // a deferred transaction that reads then writes would fail at once under contention.
  if (auto begun = (*connection)->exec("BEGIN IMMEDIATE"); !begun) {
    pool.release(std::move(*connection));
    return begin_failed(begun.error().message);
  }
  return Transaction(pool, std::move(*connection), std::move(*writer));
}

Result<void> commit_transaction(Transaction transaction) {
  if (auto done = transaction.connection_->exec("COMMIT"); !done) {
    return Diagnostic::make("db::commit_transaction", done.error().message)
        .wrap("Commiting transaction");
  }
  transaction.pool_->release(std::move(transaction.connection_));
  return {};
}

// ---- connect

Result<std::shared_ptr<Pool>> connect(const std::string& path) {
  auto pool = Pool::open(path);
  if (!pool) {
    return Diagnostic::make("db::connect", pool.error().message)
        .wrap("Connecting to database " + path);
  }
  auto connection = (*pool)->acquire();
  Result<void> migrated = connection
                              ? run_migrations(**connection, up_migrations(embedded_migrations()))
                              : Result<void>(connection.error());
  if (connection) (*pool)->release(std::move(*connection));
  if (!migrated) {
    return Diagnostic::make("db::connect", migrated.error().message)
        .wrap("Running database migrations on " + path);
  }
  return std::move(*pool);
}

}  // namespace tolvane::db
