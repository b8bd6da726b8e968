// A fresh SQLite database file with the migrations applied, in a directory of its own that
// is removed afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "db/db.hpp"

namespace tolvane::test {

class TempDatabase {
 public:
  // Creates a directory under the system's temporary directory and connects to
  // "database" inside it; throws when either fails.
  TempDatabase();
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  std::string path() const { return (directory_ / "database").string(); }
  db::Pool& pool() { return *pool_; }

 private:
  std::filesystem::path directory_;
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace tolvane::test
