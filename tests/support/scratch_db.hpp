// A fresh, migrated SQLite file in its own temporary directory, removed afterwards.
#pragma once

#include <memory>
#include <string>

#include "db/db.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::test {

class ScratchDb {
 public:
  // Connects to a new file (migrations applied); throws when that fails.
  ScratchDb();

  db::Pool& pool() { return *pool_; }
  const std::string& path() const { return file_; }

 private:
  TempDir dir_;  // outlives the pool, so the file is closed before it is removed
  std::string file_ = dir_.file("database");
  std::shared_ptr<db::Pool> pool_;
};

// Makes every later commit that stored an update id fail after all its statements succeeded:
// a deferred foreign key, which only COMMIT checks. Throws when a statement fails.
void fail_commits_storing_updates(db::Pool& pool);

}  // namespace tolvane::test
