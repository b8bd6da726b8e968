// The webhook's replies, without sockets. The checks of whole requests run through the
// connection loops (connection_test.cpp).
#include "httpd/handler.hpp"

#include <gtest/gtest.h>

namespace tolvane::httpd {
namespace {

constexpr const char* text_plain = "text/plain; charset=utf-8";
const Reply empty_ok{200, std::nullopt, ""};

// Repeated and NoCommand share the bare empty_ok reply. Handled and Failed carry the plain-text
// type with an empty body. Only Busy's status, 503, is pinned here.
TEST(ReplyFor, EachOutcomeHasItsReply) {
  EXPECT_EQ(reply_for(Outcome::Repeated), empty_ok);
  EXPECT_EQ(reply_for(Outcome::NoCommand), empty_ok);
  EXPECT_EQ(reply_for(Outcome::Handled), (Reply{200, text_plain, ""}));
  EXPECT_EQ(reply_for(Outcome::Failed), (Reply{500, text_plain, ""}));
  EXPECT_EQ(reply_for(Outcome::Busy).status, 503u);
}

// A 200 and a 404 get no line at all. The 4xx refusals are warnings and the 500 is an error. A 400
// with no content type is logged as a malformed request, while a 400 with a body repeats that
// body. A 401 gets fixed text whatever its body says.
TEST(ReplyLogLine, EachFailureOrRefusalGetsOneLineAtItsPriority) {
  const struct {
    Reply reply;
    std::optional<std::string> text;
    Priority priority;
  } cases[] = {
      {Reply{200, text_plain, ""}, std::nullopt, Priority::Info},
      {Reply{404, std::nullopt, ""}, std::nullopt, Priority::Info},
      {Reply{400, std::nullopt, ""}, "Refused a request: 400, malformed HTTP request",
       Priority::Warning},
      {Reply{400, text_plain, "Request body deserialize error: x at line 1 column 2"},
       "Refused a request: 400, Request body deserialize error: x at line 1 column 2",
       Priority::Warning},
      {Reply{401, text_plain, "no"}, "Refused a request: 401, secret token missing or wrong",
       Priority::Warning},
      {body_too_large(), "Refused a request: 413, body larger than 1 MiB", Priority::Warning},
      {Reply{415, text_plain, ""}, "Refused a request: 415, content type is not JSON",
       Priority::Warning},
      {Reply{500, text_plain, ""},
       "Answered 500: the update was not stored; Telegram will deliver it again", Priority::Error},
      {busy(), "Answered 503: Too many updates are waiting; retry later", Priority::Warning},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply.status);
    const auto line = reply_log_line(row.reply);
    // ASSERT rather than EXPECT, so a missing line stops the row before it is dereferenced.
    ASSERT_EQ(line.has_value(), row.text.has_value());
    if (!line) continue;
    EXPECT_EQ(line->text, *row.text);
    EXPECT_EQ(line->priority, row.priority);
  }
}

TEST(BodyReadFailed, NamesTheError) {
  // The error text is appended after the fixed "Request body read error: " prefix, and the reply
  // is a plain-text 400.
  EXPECT_EQ(body_read_failed("bad chunk"),
            (Reply{400, text_plain, "Request body read error: bad chunk"}));
}

}  // namespace
}  // namespace tolvane::httpd
