// A fresh SQLite database file with the migrations applied, in a temporary directory of its
// own that is removed afterwards.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "db/db.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::test {

class TempDatabase {
 public:
  // Connects to "database" in a new directory; throws when that fails.
  TempDatabase() {
    auto pool = db::connect(path());
    if (!pool) throw std::runtime_error("connect failed: " + pool.error().message);
    pool_ = std::move(*pool);
  }

  std::string path() const { return directory_.file("database"); }
  db::Pool& pool() { return *pool_; }

 private:
  TempDir directory_;  // outlives the pool
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace tolvane::test
