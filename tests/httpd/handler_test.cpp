// The webhook's replies, without sockets. The checks of whole requests run through the
// connection loops (connection_test.cpp).
#include "httpd/handler.hpp"

#include <gtest/gtest.h>

namespace tolvane::httpd {
namespace {

constexpr const char* text_plain = "text/plain; charset=utf-8";
const Reply empty_ok{200, std::nullopt, ""};

TEST(ReplyFor, EachKindHasItsReply) {
  using telegram::model::ReplyKind;
  EXPECT_EQ(reply_for(ReplyKind::Repeated), empty_ok);
  EXPECT_EQ(reply_for(ReplyKind::NoCommand), empty_ok);
  EXPECT_EQ(reply_for(ReplyKind::Handled), (Reply{200, text_plain, ""}));
  EXPECT_EQ(reply_for(ReplyKind::Failed), (Reply{500, text_plain, ""}));
}

TEST(BodyReadFailed, NamesTheError) {
  EXPECT_EQ(body_read_failed("bad chunk"),
            (Reply{400, text_plain, "Request body read error: bad chunk"}));
}

}  // namespace
}  // namespace tolvane::httpd
