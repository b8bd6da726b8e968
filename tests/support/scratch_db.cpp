// Temporary database files for tests that need the real schema.
#include "support/scratch_db.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace tolvane::test {

ScratchDb::ScratchDb() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  file_ = dir_ / "database";
  auto pool = db::connect(file_.string());
  if (!pool) throw std::runtime_error("db::connect failed: " + pool.error().message);
  pool_ = std::move(*pool);
}

ScratchDb::~ScratchDb() {
  pool_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace tolvane::test
