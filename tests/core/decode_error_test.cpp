// The one place a DecodeError is caught: values and Results pass, a throw becomes on_error's.
#include "core/decode_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::core {
namespace {

Diagnostic failed(std::string_view text) {
  return Diagnostic::make("test::decode", text);
}

TEST(RunDecoder, ValuesAndResultsPassUnchanged) {
  auto value = run_decoder([] { return 42; }, failed);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);

  auto nothing = run_decoder([] {}, failed);
  EXPECT_TRUE(nothing);

  // A Result is passed on, not wrapped in another one.
  Result<std::string> passed =
      run_decoder([]() -> Result<std::string> { return Diagnostic::make("db", "locked"); }, failed);
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().code, "db");
  EXPECT_EQ(passed.error().message, "locked");
}

TEST(RunDecoder, ThrownDecodeErrorBecomesTheDiagnosticOfOnError) {
  auto decoded = run_decoder(
      []() -> int { throw DecodeError("missing field \"id\" at line 1 column 3"); }, failed);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().code, "test::decode");
  EXPECT_EQ(decoded.error().message, "missing field \"id\" at line 1 column 3");
}

}  // namespace
}  // namespace tolvane::core
