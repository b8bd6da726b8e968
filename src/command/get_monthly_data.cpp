// get-monthly-data: every stock's beta values from the exchange, stored one by one, and the
// whole table sent to the subscribers when anything changed.
#include "command/get_monthly_data.hpp"

#include <thread>
#include <utility>

#include "command/notify.hpp"
#include "cse/client.hpp"
#include "cse/csv.hpp"
#include "db/db.hpp"
#include "telegram/message.hpp"
#include "telegram/model/subscriber.hpp"

namespace tolvane::command {
namespace {

constexpr std::string_view monthly_code = "command::get-monthly-data";
constexpr std::string_view beta_save_context = "Failed to save stock beta record to database.";
constexpr std::string_view beta_caption = "Beta values of each stock as of today.";
// The "{}" is replaced by the subscriber's name when send_failed builds the report.
constexpr std::string_view send_failed_context = "Attempt to send stock beta CSV to subscriber {}.";

Diagnostic beta_save_failed(const Diagnostic& cause) {
  return Diagnostic::make(monthly_code, cause.short_form()).wrap(beta_save_context);
}

}  // namespace

Result<void> get_monthly_data(const Context& context) {
  // A failure to read the stock list ends the run before any request to the exchange.
  const auto list = TRY(cse::model::StockList::recent(context.pool));

  bool changed = false;
  for (const auto& stock : list.stocks) {
    // A failed fetch ends the whole run through TRY, unlike a failed store; betas saved before it
    // stay saved.
    auto beta = TRY(cse::get_beta(context.cse, context.http, stock.symbol));
    auto saved = cse::model::Beta::save(context.pool, beta);
    if (saved) {
      // Save yields whether the stored record changed; once any stock changed, the table is sent.
      changed = changed || *saved;
    } else {
      // One stock's store failure must not cost the others their refresh: report, go on.
      context.reporter.report(beta_save_failed(saved.error()));
    }
    // The pause follows every request, the last one included.
    std::this_thread::sleep_for(context.request_pause);
  }
  if (!changed) return {};

  auto subscribers = TRY(telegram::model::Subscriber::get_all(context.pool, true));
  if (subscribers.empty()) return {};

  // The whole stored table goes out, not just what this run fetched.
  const auto betas = TRY(cse::model::Beta::get(context.pool));
  auto message = telegram::attach(telegram::FileMessage::create(context.telegram),
                                  cse::build_beta_values_csv(betas), "beta-values.csv",
                                  telegram::escape_markdown(beta_caption));
  const auto tally =
      notify_subscribers(message, subscribers, context.delivery, context.pool,
                         send_failure_reporter(context.reporter, monthly_code, send_failed_context),
                         static_cast<std::size_t>(context.telegram.parallel));
  // This fails only when there were subscribers and none was reached; partial delivery is a
  // warning line and still succeeds.
  return conclude(tally, monthly_code, context.reporter);
}

}  // namespace tolvane::command
