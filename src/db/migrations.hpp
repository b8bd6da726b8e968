// The migrations compiled into both programs, and the runner that applies them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tolvane::db {

struct MigrationFile {
  std::string name;      // e.g. 20251031042922_create_daily_stock_table.up.sql
  std::string content;   // exact bytes
  std::string checksum;  // SHA-384 of `content`, 48 bytes, computed when the file is embedded
};

// Every file of migrations/, sorted by name (generated at build time).
const std::vector<MigrationFile>& embedded_migrations();

struct Migration {
  std::int64_t version;
  std::string description;  // from the file name, "_" turned back into blanks
  std::string up;
  std::string checksum;  // what `_migrations` records for `up`
};

// The up migrations in ascending version order.
std::vector<Migration> up_migrations(const std::vector<MigrationFile>& files);

class Connection;

// Applies the pending migrations on one connection. The message of a failure is
// the runner's own text ("migration V was previously applied but has been modified", ...).
Result<void> run_migrations(Connection& connection, const std::vector<Migration>& migrations);

}  // namespace tolvane::db
