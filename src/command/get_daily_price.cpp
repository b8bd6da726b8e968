// get-daily-price: today's prices and index values, stored, then sent to every active
// subscriber as each chose: two CSV documents (the default), a summary text, both, or nothing.
#include "command/get_daily_price.hpp"

#include <utility>

#include "command/notify.hpp"
#include "cse/client.hpp"
#include "cse/csv.hpp"
#include "db/db.hpp"
#include "market/calendar.hpp"
#include "telegram/message.hpp"
#include "telegram/model/answers.hpp"
#include "telegram/model/preferences.hpp"
#include "telegram/model/subscriber.hpp"

namespace tolvane::command {
namespace {

constexpr std::string_view prices_caption = "Stock price list as of today.";
constexpr std::string_view indexes_caption = "Market index value list as of today.";
constexpr std::string_view daily_code = "command::get-daily-price";
// The same text serves every failed send; the "{}" is filled per subscriber by whatever formats
// it.
constexpr std::string_view send_failed_context =
    "Attempt to send stock price lists to subscriber {}.";

// The indices of one day go in together or not at all; the stocks are already committed.
Result<void> store_indices(db::Pool& pool, const date::Date& day,
                           const std::vector<cse::Index>& indices) {
  // Each TRY returns on failure before the commit, so the indices are committed only when the
  // whole save succeeded.
  auto transaction = TRY(db::start_transaction(pool));
  TRY(cse::model::Index::save(transaction, day, indices));
  return db::commit_transaction(std::move(transaction));
}

}  // namespace

Result<void> get_daily_price(const Context& context) {
  const date::Date today = context.today;
  // A closed day ends the run before the exchange is asked for anything.
  if (auto closed = market::check_closed_date(context.pool, today)) {
    return market::market_closed(today, *closed);
  }

  // Both lists are fetched before anything is stored, so a failed fetch stores neither.
  auto stocks = TRY(cse::get_market_cap_data(context.cse, context.http));
  auto indices = TRY(cse::get_sector_data(context.cse, context.http));

  // Stocks are stored before the indices and outside their transaction, so a failed index store
  // leaves that day's stocks stored.
  TRY(cse::model::Stock::save(context.pool, today, stocks.stocks));
  TRY(store_indices(context.pool, today, indices));

  auto subscribers = TRY(telegram::model::Subscriber::get_all(context.pool, true));
  // With no active subscriber the data stays stored and the run succeeds without sending.
  if (subscribers.empty()) return {};

  // One message with both CSV files is built once and shared by every send.
  auto message = telegram::FileMessage::create(context.telegram);
  message = telegram::attach(std::move(message), cse::build_prices_csv(stocks.stocks), "prices.csv",
                             telegram::escape_markdown(prices_caption));
  message = telegram::attach(std::move(message), cse::build_indexes_csv(indices), "indexes.csv",
                             telegram::escape_markdown(indexes_caption));

  using telegram::model::DailyChoice;
  const auto choices = TRY(telegram::model::daily_choices(context.pool));
  // A subscriber with no stored choice gets the files.
  const auto choice_of = [&](std::int64_t id) {
    const auto found = choices.find(id);
    return found == choices.end() ? DailyChoice::files : found->second;
  };
  // Subscribers who turned it off are dropped before sending, so they never appear in the tally.
  std::erase_if(subscribers, [&](const auto& s) { return choice_of(s.id) == DailyChoice::off; });
  std::optional<telegram::model::DailySummary> summary;
  // The summary is prepared once, and only when some remaining subscriber wants it; otherwise it
  // stays empty. This is sound because send reads it only for summary or both.
  for (const auto& s : subscribers) {
    if (choice_of(s.id) != DailyChoice::files) {
      summary = TRY(telegram::model::DailySummary::prepare(context.pool, today));
      break;
    }
  }
  // Uploaded by the first send that succeeds; the others name the files Telegram keeps.
  telegram::SharedFiles files;
  // Files go first, then the summary; a failed file send returns before the summary is tried.
  const auto send = [&](std::int64_t chat_id) -> Result<void> {
    const auto choice = choice_of(chat_id);
    if (choice == DailyChoice::files || choice == DailyChoice::both)
      TRY(telegram::deliver_media_group(message, chat_id, context.delivery, files));
    if (choice == DailyChoice::summary || choice == DailyChoice::both) {
      auto text = TRY(summary->for_subscriber(context.pool, chat_id));
      TRY(telegram::deliver_message(
          telegram::TextMessage::create(context.telegram, std::move(text)), chat_id,
          context.delivery));
    }
    return {};
  };
  const auto tally =
      send_to_subscribers(subscribers, send, context.pool,
                          send_failure_reporter(context.reporter, daily_code, send_failed_context),
                          static_cast<std::size_t>(context.telegram.parallel));
  // The tally of successes and failures decides the run's result.
  return conclude(tally, daily_code, context.reporter);
}

}  // namespace tolvane::command
