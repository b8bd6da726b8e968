// The migration runner: one bookkeeping row per applied migration, SHA-384 checksums of the
// up texts, one transaction per migration.
#include "db/migrations.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/db.hpp"

namespace tolvane::db {

namespace {

constexpr std::string_view up_suffix = ".up.sql";

Diagnostic failure(std::string_view message) {
  return Diagnostic::make("db", message);
}

}  // namespace

// Only names ending in ".up.sql" and longer than that suffix count. The version is the text before
// the first underscore, parsed by std::stoll, which throws when it is not a number. For example,
// "20251031042922_create_daily_stock_table.up.sql" gives version 20251031042922 and description
// "create daily stock table". A name with no underscore gives an empty description.
std::vector<Migration> up_migrations(const std::vector<MigrationFile>& files) {
  std::vector<Migration> out;
  for (const MigrationFile& file : files) {
    std::string_view name = file.name;
    if (name.size() <= up_suffix.size() || !name.ends_with(up_suffix)) continue;
    name.remove_suffix(up_suffix.size());
    auto underscore = name.find('_');
    Migration m{};
    m.version = std::stoll(std::string(name.substr(0, underscore)));
    m.description =
        underscore == std::string_view::npos ? "" : std::string(name.substr(underscore + 1));
    std::replace(m.description.begin(), m.description.end(), '_', ' ');
    m.up = file.content;
    m.checksum = file.checksum;
    out.push_back(std::move(m));
  }
  // run_migrations applies migrations in the order of this vector, so ascending versions mean
  // older migrations run first.
  std::sort(out.begin(), out.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return out;
}

// The checks come in a fixed order: create the bookkeeping table, refuse any unsuccessful row,
// then refuse any recorded version absent from `migrations`. Only after that is each migration
// skipped after a checksum match or applied. Every applied migration is committed on its own, so a
// failure later in the list leaves the earlier ones in place.
Result<void> run_migrations(Connection& connection, const std::vector<Migration>& migrations) {
  TRY(connection.exec(R"(CREATE TABLE IF NOT EXISTS _migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))"));

  // This steps the prepared statement through all its rows, calling on_row for each one, and
  // resets it afterwards. Any final step code other than SQLITE_DONE turns into the connection's
  // error text.
  auto query = [&](const char* sql, auto&& on_row) -> Result<void> {
    sqlite3_stmt* statement = TRY(connection.prepare(sql));
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) on_row(statement);
    sqlite3_reset(statement);
    if (rc != SQLITE_DONE) return failure(connection.error());
    return {};
  };

  // This holds the lowest version of any row with success = false. Such a row stops the run before
  // anything is applied or compared.
  std::optional<std::int64_t> dirty;
  TRY(query("SELECT version FROM _migrations WHERE success = false ORDER BY version LIMIT 1",
            [&](sqlite3_stmt* s) { dirty = sqlite3_column_int64(s, 0); }));
  if (dirty) {
    return failure(fmt::format(
        "migration {} is partially applied; fix and remove row from `_migrations` table", *dirty));
  }

  // This maps each recorded version to its checksum bytes. A zero-length blob may come back as a
  // null pointer, hence the "" fallback, with the length taken from sqlite3_column_bytes.
  std::map<std::int64_t, std::string> applied;
  TRY(query("SELECT version, checksum FROM _migrations ORDER BY version", [&](sqlite3_stmt* s) {
    auto* blob = static_cast<const char*>(sqlite3_column_blob(s, 1));
    applied[sqlite3_column_int64(s, 0)] = std::string(blob ? blob : "", sqlite3_column_bytes(s, 1));
  }));
  for (const auto& entry : applied) {
    const auto version = entry.first;
    bool known = std::any_of(migrations.begin(), migrations.end(),
                             [&](const Migration& m) { return m.version == version; });
    if (!known)
      return failure(fmt::format(
          "migration {} was previously applied but is missing in the resolved migrations",
          version));
  }

  for (const Migration& migration : migrations) {
    const std::string& checksum = migration.checksum;
    // For an already-recorded version, the stored bytes must equal the current checksum exactly.
    // If they differ, the run stops there.
    if (auto it = applied.find(migration.version); it != applied.end()) {
      if (it->second != checksum)
        return failure(fmt::format("migration {} was previously applied but has been modified",
                                   migration.version));
      continue;
    }
    // The clock starts before BEGIN, so the recorded time includes any wait for the write lock.
    auto started = std::chrono::steady_clock::now();
    // BEGIN IMMEDIATE takes the write lock at once, so the migration's statements and its
    // bookkeeping row commit or roll back together.
    TRY(connection.exec("BEGIN IMMEDIATE"));
    // Wrapping these steps in a lambda sends every early failure, including a failing COMMIT, to
    // the single ROLLBACK below.
    auto applied_ok = [&]() -> Result<void> {
      if (auto done = connection.exec(migration.up); !done) {
        return failure(fmt::format("while executing migration {}: {}", migration.version,
                                   done.error().message));
      }
      // The row is written with execution_time -1, which is replaced after the commit once the
      // duration is known.
      sqlite3_stmt* insert = TRY(connection.prepare(
          "INSERT INTO _migrations ( version, description, success, checksum, execution_time ) "
          "VALUES ( ?1, ?2, TRUE, ?3, -1 )"));
      sqlite3_bind_int64(insert, 1, migration.version);
      sqlite3_bind_text(insert, 2, migration.description.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 3, checksum.data(), static_cast<int>(checksum.size()),
                        SQLITE_TRANSIENT);
      int rc = sqlite3_step(insert);
      sqlite3_reset(insert);
      if (rc != SQLITE_DONE) return failure(connection.error());
      return connection.exec("COMMIT");
    }();
    if (!applied_ok) {
      (void)connection.exec("ROLLBACK");  // the migration's own error is what matters
      return applied_ok;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - started);
    // This update runs after the commit, outside any transaction. If it fails, the row keeps -1
    // with success TRUE, and later runs treat the migration as applied.
    sqlite3_stmt* timing =
        TRY(connection.prepare("UPDATE _migrations SET execution_time = ?1 WHERE version = ?2"));
    sqlite3_bind_int64(timing, 1, elapsed.count());
    sqlite3_bind_int64(timing, 2, migration.version);
    int rc = sqlite3_step(timing);
    sqlite3_reset(timing);
    if (rc != SQLITE_DONE) return failure(connection.error());
  }
  return {};
}

}  // namespace tolvane::db
