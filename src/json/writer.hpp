// Compact JSON text of our own values, for messages that echo a setting back to the user.
//
// Numbers come out in one normal form rather than as typed: whole numbers that fit 64 bits in
// decimal, any other in the shortest scientific form that reads back the same ("1.5E0", "1E20").
// That is the form these messages have always had; users and scripts may match on it.
#pragma once

#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace tolvane::json {

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped, every
// other byte as it is.
void write_string(std::string& out, std::string_view text);

// Appends `value` without white space; object members in their order.
void write(std::string& out, const Value& value);

std::string write(const Value& value);

}  // namespace tolvane::json
