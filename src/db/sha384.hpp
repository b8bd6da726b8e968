// SHA-384 (FIPS 180-4) for the migration checksums.
//
// Our own, because initialising libcrypto for one digest cost the cli about 3 MB of memory
// and several milliseconds at every start.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::db {

// The 48-byte digest of `data`.
std::string sha384(std::string_view data);

}  // namespace tolvane::db
