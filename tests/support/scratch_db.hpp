// A fresh, migrated SQLite file in its own temporary directory, removed afterwards.
#pragma once

#include <filesystem>
#include <memory>

#include "db/db.hpp"

namespace tolvane::test {

class ScratchDb {
 public:
  // Creates the directory and connects (migrations applied); throws when that fails.
  ScratchDb();
  ~ScratchDb();
  ScratchDb(const ScratchDb&) = delete;
  ScratchDb& operator=(const ScratchDb&) = delete;

  db::Pool& pool() { return *pool_; }
  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace tolvane::test
