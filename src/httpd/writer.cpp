// The writer thread and its batches.
#include "httpd/writer.hpp"

#include <ostream>

#include "db/db.hpp"

namespace tolvane::httpd {

namespace {

namespace model = telegram::model;

// Forgetting old updates is not urgent: once a minute is enough.
constexpr model::Seconds prune_every = 60;

}  // namespace

UpdateWriter::UpdateWriter(std::shared_ptr<db::Pool> pool,
                           std::shared_ptr<model::HandledIds> handled, std::ostream& errors,
                           std::size_t capacity, Now now)
    : pool_(std::move(pool)),
      handled_(std::move(handled)),
      errors_(errors),
      capacity_(capacity),
      now_(std::move(now)) {
  // Without them repeats still come out right, from the database: a failure is no reason to
  // stop.
  if (auto recent = model::recent_updates(*pool_, now_(), handled_->capacity()))
    handled_->add(*recent);
  waiting_.reserve(capacity_);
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

bool UpdateWriter::submit(std::uint32_t update_id, Cancel cancel, Done done) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= capacity_) return false;
    waiting_.push_back(Job{update_id, std::move(cancel), std::move(done)});
  }
  wake_.notify_one();
  return true;
}

void UpdateWriter::run() {
  std::vector<Job> batch;
  batch.reserve(capacity_);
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
  std::vector<Remembered> outcomes(batch.size(), Remembered::Failed);
  std::vector<model::HandledUpdate> stored;
  const model::Seconds now = now_();
  const auto fail_all = [&](const Diagnostic& failure) {
    errors_ << failure.short_form() << '\n' << std::flush;
    stored.clear();
    for (std::size_t i = 0; i < batch.size(); ++i)
      if (outcomes[i] != Remembered::Dropped) outcomes[i] = Remembered::Failed;
  };

  [&] {
    auto transaction = db::start_transaction(*pool_);
    if (!transaction) return fail_all(transaction.error());
    if (now - last_prune_ >= prune_every) {
      // A failed prune keeps old rows a little longer; the next one tries again.
      if (model::prune_updates(*transaction, now)) last_prune_ = now;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (batch[i].cancel && batch[i].cancel->load()) {
        outcomes[i] = Remembered::Dropped;
        continue;
      }
      auto is_new = model::remember_update(*transaction, batch[i].update_id, now);
      // The statement cannot conflict, so its failure is the database's: SQLite may have
      // rolled the whole transaction back, and nothing of this batch counts as stored.
      if (!is_new) return fail_all(is_new.error());
      outcomes[i] = *is_new ? Remembered::New : Remembered::Repeated;
      if (*is_new) stored.push_back({batch[i].update_id, now});
    }
    if (auto committed = db::commit_transaction(std::move(*transaction)); !committed)
      return fail_all(committed.error());
  }();

  // Only now, after the commit, may anyone learn that an update is stored.
  if (!stored.empty()) handled_->add(stored);
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(outcomes[i]);
}

}  // namespace tolvane::httpd
