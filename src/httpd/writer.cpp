// The writer thread and its batches.
#include "httpd/writer.hpp"

#include "db/db.hpp"
#include "telegram/model/handle.hpp"

namespace tolvane::httpd {

namespace {

namespace model = telegram::model;

// Forgetting old updates is not urgent: once a minute is enough.
constexpr model::Seconds prune_every = 60;

// Each update in a savepoint of the batch: a command that fails takes back its own rows and
// messages only, and its update alone is answered 500.
constexpr std::string_view savepoint = "SAVEPOINT `handling`";
constexpr std::string_view release = "RELEASE `handling`";
constexpr std::string_view roll_back = "ROLLBACK TO `handling`";

Outcome outcome_of(model::Outcome handled) {
  switch (handled) {
    case model::Outcome::Repeated:
      return Outcome::Repeated;
    case model::Outcome::NoCommand:
      return Outcome::NoCommand;
    case model::Outcome::Handled:
      return Outcome::Handled;
  }
  return Outcome::Handled;
}

}  // namespace

UpdateWriter::UpdateWriter(Setup setup) : setup_(std::move(setup)) {
  // Without them repeats still come out right, from the database: a failure is no reason to
  // stop.
  if (auto recent = model::recent_updates(*setup_.pool, setup_.now(), setup_.handled->capacity()))
    setup_.handled->add(*recent);
  waiting_.reserve(setup_.capacity);
  thread_ = std::thread([this] { run(); });
}

UpdateWriter::~UpdateWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool UpdateWriter::submit(model::Req update, std::optional<model::Command> command, Cancel cancel,
                          Done done) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= setup_.capacity) return false;
    waiting_.push_back(Job{std::move(update), command, std::move(cancel), std::move(done), {}});
  }
  wake_.notify_one();
  return true;
}

void UpdateWriter::remember(model::Req update, std::optional<std::string> log_line) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= setup_.capacity) return;
    waiting_.push_back(Job{std::move(update), std::nullopt, nullptr, nullptr, std::move(log_line)});
  }
  wake_.notify_one();
}

void UpdateWriter::run() {
  std::vector<Job> batch;
  batch.reserve(setup_.capacity);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping, and nothing left to decide
      batch.swap(waiting_);
    }
    write(batch);
    batch.clear();
  }
}

// Decides a batch as if its updates were handled one by one in arrival order (a second
// delivery of an id in the same batch is a repeat), with one commit for all.
void UpdateWriter::write(std::vector<Job>& batch) {
  std::vector<Outcome> outcomes(batch.size(), Outcome::Failed);
  std::vector<std::optional<model::Outgoing>> answers(batch.size());
  std::vector<model::HandledUpdate> stored;
  std::vector<std::string> log_lines;
  bool queued = false;
  const model::Seconds now = setup_.now();
  const model::Handling handling{setup_.telegram, setup_.today(), now};
  const auto fail_all = [&](const Diagnostic& failure) {
    setup_.reporter.line(failure.one_line(), Priority::Error);
    stored.clear();
    log_lines.clear();
    queued = false;
    for (auto& answer : answers) answer.reset();
    for (auto& outcome : outcomes)
      if (outcome != Outcome::Dropped) outcome = Outcome::Failed;
  };

  const bool committed = [&] {
    auto transaction = db::start_transaction(*setup_.pool);
    if (!transaction) return fail_all(transaction.error()), false;
    if (now - last_prune_ >= prune_every) {
      // A failed prune keeps old rows a little longer; the next one tries again.
      if (model::prune_updates(*transaction, now)) last_prune_ = now;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (batch[i].cancel && batch[i].cancel->load()) {
        outcomes[i] = Outcome::Dropped;
        continue;
      }
      if (!batch[i].done) {
        // A question already answered: one statement, its id, needs no savepoint of its own;
        // should it fail, the database is in no state to go on with the batch.
        const auto id = batch[i].update.update_id;
        auto remembered = model::remember_update(*transaction, id, now);
        if (!remembered) return fail_all(remembered.error()), false;
        if (*remembered) stored.push_back({id, now});
        continue;
      }
      if (auto begun = transaction->execute(savepoint); !begun)
        return fail_all(begun.error()), false;
      auto handled =
          model::handle_update(*transaction, batch[i].update, batch[i].command, handling);
      if (!handled) {
        setup_.reporter.line(handled.error().one_line(), Priority::Error);
        outcomes[i] = Outcome::Failed;
        // When the database itself failed, SQLite may have ended the whole transaction: then
        // the savepoint is gone and nothing of the batch counts as stored.
        if (auto undone = transaction->execute(roll_back); !undone)
          return fail_all(undone.error()), false;
        if (auto ended = transaction->execute(release); !ended)
          return fail_all(ended.error()), false;
        continue;
      }
      if (auto ended = transaction->execute(release); !ended) return fail_all(ended.error()), false;
      outcomes[i] = outcome_of(handled->outcome);
      if (handled->outcome == model::Outcome::Repeated) continue;
      stored.push_back({batch[i].update.update_id, now});
      if (handled->log_line) log_lines.push_back(std::move(*handled->log_line));
      queued = queued || handled->queued;
      answers[i] = std::move(handled->answer);
    }
    if (auto done = db::commit_transaction(std::move(*transaction)); !done)
      return fail_all(done.error()), false;
    return true;
  }();
  failing_.store(!committed, std::memory_order_relaxed);

  // Only now, after the commit, may anyone learn that an update is stored.
  if (!stored.empty()) setup_.handled->add(stored);
  // The questions' lines too, whatever became of their ids: their answers went out.
  for (auto& job : batch)
    if (job.log_line) log_lines.push_back(std::move(*job.log_line));
  setup_.reporter.lines(log_lines);
  if (queued && setup_.queued) setup_.queued();
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (batch[i].done) batch[i].done(outcomes[i], std::move(answers[i]));
}

}  // namespace tolvane::httpd
