/*
 * Checks the project's SHA-384 against the standard test vectors, including a million-byte input,
 * and against OpenSSL's EVP digest for every length from 0 to 300 bytes, which covers the lengths
 * where padding spills into one or two extra 128-byte blocks.
 */
#include "db/sha384.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace tolvane::db {
namespace {

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Lowercase hex, high nibble first; iterating as unsigned char keeps bytes above 127 from
  // indexing the table with a negative value.
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

TEST(Sha384, MatchesTheStandardVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1489"
       "8b95b"},
      {"abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "825a7"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa917"
       "46039"},
      {std::string(1000000, 'a'),
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3"
       "d8985"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(hex(sha384(c.input)), c.digest);
  }
}

// Every length around the one- and two-block padding boundaries, against libcrypto.
TEST(Sha384, AgreesWithOpenSslAcrossBlockBoundaries) {
  std::string data;
  for (int n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected, &size, EVP_sha384(), nullptr), 1);
    EXPECT_EQ(sha384(data), std::string(reinterpret_cast<const char*>(expected), size));
    // Each step adds the byte n*37+11 truncated to char, so the length grows by one and the
    // content varies.
    data += static_cast<char>(n * 37 + 11);
  }
}

}  // namespace
}  // namespace tolvane::db
