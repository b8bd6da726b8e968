// Temporary database files for tests that need the real schema.
#include "support/scratch_db.hpp"

#include <stdexcept>

namespace tolvane::test {

// dir_ and file_ are set up first, in declaration order, so the body connects to a file in the
// already created directory.
ScratchDb::ScratchDb() {
  auto pool = db::connect(file_);
  if (!pool) throw std::runtime_error("db::connect failed: " + pool.error().message);
  pool_ = std::move(*pool);
}

// Runs the three statements in order; since the tables and trigger are created without IF NOT
// EXISTS, a second call on the same pool throws.
void fail_commits_storing_updates(db::Pool& pool) {
  for (const char* sql :
       {"CREATE TABLE parent (id INTEGER PRIMARY KEY)",
        "CREATE TABLE orphan (parent INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY "
        "DEFERRED)",
        "CREATE TRIGGER poison AFTER INSERT ON telegram_update BEGIN INSERT INTO orphan VALUES "
        "(NEW.last_id); END"}) {
    if (auto done = pool.execute(sql); !done)
      throw std::runtime_error(std::string(sql) + ": " + done.error().message);
  }
}

}  // namespace tolvane::test
