// Temporary databases for store tests.
#include "support/temp_db.hpp"

#include <stdlib.h>

#include <stdexcept>

namespace tolvane::test {

// mkdtemp replaces the X's in place and creates the directory; a throwing constructor runs no
// destructor, so the directory is removed here by hand.
TempDatabase::TempDatabase() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  directory_ = pattern;
  auto pool = db::connect(path());
  if (!pool) {
    std::filesystem::remove_all(directory_);
    throw std::runtime_error("connect failed: " + pool.error().message);
  }
  pool_ = std::move(*pool);
}

// The pool is released first so the file is closed before removal; removal errors are swallowed
// because a destructor must not throw.
TempDatabase::~TempDatabase() {
  pool_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace tolvane::test
