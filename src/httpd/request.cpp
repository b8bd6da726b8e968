// The request path shared by both protocols.
#include "httpd/request.hpp"

#include "db/db.hpp"

namespace tolvane::httpd {

namespace {

// Hands an update to the writer and resumes the caller on its own executor with the outcome.
// (Called with named locals only: see run_blocking.)
auto remember(UpdateWriter& writer, Admitted admitted, UpdateWriter::Cancel cancel) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(
      // NOLINTNEXTLINE(performance-unnecessary-value-param): moved into submit below
      [&writer](auto handler, Admitted update, UpdateWriter::Cancel flag) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        const auto resume = [waiting](Outcome outcome) {
          const auto executor = asio::get_associated_executor(*waiting);
          asio::post(executor, [waiting, outcome] { std::move (*waiting)(outcome); });
        };
        if (!writer.submit(std::move(update.update), update.command, std::move(flag), resume))
          resume(Outcome::Busy);
      },
      asio::use_awaitable, std::move(admitted), std::move(cancel));
}

}  // namespace

asio::awaitable<Reply> answer_health(Services& services) {
  auto job = [state = services.state, writer = services.writer.get()] {
    return health(*state->pool, writer->failing());
  };
  auto reply = co_await run_blocking(services.blocking, std::move(job));
  co_return reply;
}

asio::awaitable<Reply> answer_body(Services& services, std::string body,
                                   UpdateWriter::Cancel cancel) {
  auto decoded = admit_body(body);
  if (auto* refused = std::get_if<Reply>(&decoded)) co_return std::move(*refused);
  Admitted admitted = std::move(std::get<Admitted>(decoded));
  if (services.handled->contains(admitted.update.update_id, services.state->now()))
    co_return reply_for(Outcome::Repeated);
  const Outcome outcome =
      co_await remember(*services.writer, std::move(admitted), std::move(cancel));
  co_return reply_for(outcome);
}

void log_reply(Services& services, const Reply& reply) {
  if (auto line = reply_log_line(reply)) services.state->reporter.line(line->text, line->priority);
}

}  // namespace tolvane::httpd
