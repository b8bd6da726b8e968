// Temporary database files for tests that need the real schema.
#include "support/scratch_db.hpp"

#include <stdexcept>

namespace tolvane::test {

ScratchDb::ScratchDb() {
  auto pool = db::connect(file_);
  if (!pool) throw std::runtime_error("db::connect failed: " + pool.error().message);
  pool_ = std::move(*pool);
}

}  // namespace tolvane::test
