// The request path shared by both protocols.
#include "httpd/request.hpp"

#include "cse/model/quote.hpp"
#include "db/db.hpp"
#include "telegram/model/handle.hpp"

namespace tolvane::httpd {

namespace {

// Hands an update to the writer and resumes the caller on its own executor with the outcome.
// (Called with named locals only: see run_blocking.)
auto remember(UpdateWriter& writer, Admitted admitted, UpdateWriter::Cancel cancel) {
  using Answer = std::optional<telegram::model::Outgoing>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome, Answer)>(
      // NOLINTNEXTLINE(performance-unnecessary-value-param): moved into submit below
      [&writer](auto handler, Admitted update, UpdateWriter::Cancel flag) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        const auto resume = [waiting](Outcome outcome, Answer answer) {
          const auto executor = asio::get_associated_executor(*waiting);
          asio::post(executor, [waiting, outcome, answer = std::move(answer)]() mutable {
            std::move (*waiting)(outcome, std::move(answer));
          });
        };
        if (!writer.submit(std::move(update.update), update.command, std::move(flag), resume))
          resume(Outcome::Busy, std::nullopt);
      },
      asio::use_awaitable, std::move(admitted), std::move(cancel));
}

// A question changes nothing, so it need not wait for the disk: it is answered at once (from
// the market in memory when it can be), its id remembered in memory now and stored with the
// writer's next batch. Should the process die before that, Telegram's second delivery is
// answered again, which does no harm.
asio::awaitable<Reply> answer_at_once(Services& services, Admitted admitted,
                                      telegram::model::Seconds now) {
  using telegram::model::Source;
  const auto& message = *admitted.update.message;
  const auto command = *admitted.command;
  const auto source = telegram::model::answered_from(command);
  std::optional<telegram::model::Handled> answered;
  auto market = source == Source::Update ? nullptr : services.market->fresh();
  if (source == Source::Update || (source == Source::Market && market)) {
    static const cse::model::Market none;
    answered = telegram::model::answer_from_market(market ? *market : none, message, command);
  } else {
    auto job = [state = services.state, cache = services.market, message, command, market] {
      const auto answer = [&]() -> Result<telegram::model::Handled> {
        const auto read = market ? market : TRY(cache->reload(*state->pool));
        return telegram::model::answer_question(*state->pool, *read, message, command,
                                                state->settings.telegram);
      };
      // In an optional: what the pool hands back must have an empty state.
      return std::optional(answer());
    };
    auto result = co_await run_blocking(services.blocking, std::move(job));
    auto& read = *result;
    if (!read) {
      services.state->reporter.line(read.error().one_line(), Priority::Error);
      co_return reply_for(Outcome::Failed);
    }
    answered = std::move(*read);
  }
  services.handled->add({{admitted.update.update_id, now}});
  // Stored later; whatever the writer decides then, the question has its answer.
  services.writer->remember(std::move(admitted.update), std::move(answered->log_line));
  co_return reply_for(answered->outcome == telegram::model::Outcome::Handled ? Outcome::Handled
                                                                             : Outcome::NoCommand,
                      answered->answer);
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
  const std::uint32_t id = admitted.update.update_id;
  const telegram::model::Seconds now = services.state->now();
  if (services.handled->contains(id, now)) co_return reply_for(Outcome::Repeated);
  if (admitted.command && admitted.update.message && telegram::model::only_reads(*admitted.command))
    co_return co_await answer_at_once(services, std::move(admitted), now);
  auto [outcome, answer] =
      co_await remember(*services.writer, std::move(admitted), std::move(cancel));
  co_return reply_for(outcome, answer);
}

void log_reply(Services& services, const Reply& reply) {
  if (auto line = reply_log_line(reply)) services.state->reporter.line(line->text, line->priority);
}

}  // namespace tolvane::httpd
