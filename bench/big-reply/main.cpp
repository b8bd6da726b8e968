// The exchange stand-in of the big-reply benchmark: the test kit's exchange, answering
// list_by_market_cap with a body of SIZE bytes made while it is sent, announced with its length
// or chunked.
//
//   bench_big-reply SIZE length|chunked
//
// Prints the port it listens on (127.0.0.1) as its first line, then serves until killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/exchange.hpp"

int main(int argc, char** argv) {
  using tolvane::test::Generated;
  const std::string framing = argc == 3 ? argv[2] : "";
  if (framing != "length" && framing != "chunked") {
    std::fprintf(stderr, "usage: bench_big-reply SIZE length|chunked\n");
    return 2;
  }
  const Generated generated{std::strtoull(argv[1], nullptr, 10), framing == "length"
                                                                     ? Generated::Framing::Length
                                                                     : Generated::Framing::Chunked};
  tolvane::test::Exchange exchange;
  exchange.on("list_by_market_cap", [&](const tolvane::test::RecordedRequest&) {
    tolvane::test::Reply reply{200};
    reply.generated = Generated{generated.size, generated.framing};
    return reply;
  });
  std::printf("%d\n", exchange.port());
  std::fflush(stdout);
  for (;;) ::pause();
}
