// The sending thread, one message at a time.
#include "telegram/model/sender.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/db.hpp"
#include "telegram/delivery.hpp"
#include "telegram/message.hpp"
#include "telegram/model/subscriber.hpp"
#include "telegram/send_failure.hpp"

namespace tolvane::telegram::model {

namespace {

using namespace std::chrono_literals;

// Messages looked at per query: the first of as many chats.
constexpr std::size_t batch_size = 32;
// How long to wait when nothing is due, or the database failed, before looking again.
constexpr auto idle_wait = 60s;
constexpr auto failure_wait = 5s;

}  // namespace

OutboxSender::OutboxSender(Setup setup) : setup_(std::move(setup)) {
  http::Options options = setup_.http;
  options.limits.abandon = &abandon_;
  delivery_ = std::make_unique<Delivery>(
      std::move(options), setup_.pace,
      [this](Delivery::Clock::duration d) {
        // A pause, a rate limit or a retry's wait: a stop cuts it short.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, d, [this] { return stopping_; });
      },
      [] { return Delivery::Clock::now(); });
  thread_ = std::thread([this] { run(); });
}

OutboxSender::~OutboxSender() {
  stop(Clock::now());
}

void OutboxSender::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

void OutboxSender::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void OutboxSender::stop(Clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    if (!changed_.wait_until(lock, deadline, [this] { return finished_; }))
      abandon_.store(true);  // the request in flight ends within a second
  }
  if (thread_.joinable()) thread_.join();
}

bool OutboxSender::rest(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, duration, [this] { return stopping_ || woken_; });
  woken_ = false;
  return !stopping_;
}

void OutboxSender::run() {
  const auto stopping = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  while (!stopping()) {
    {
      std::lock_guard lock(mutex_);
      woken_ = false;  // what was committed before this look is seen by it
    }
    if (const Seconds now = setup_.now(); now < resume_at_) {
      rest(std::chrono::seconds(resume_at_ - now));
      continue;
    }
    auto due = due_messages(*setup_.pool, setup_.now(), batch_size);
    if (!due) {
      setup_.reporter.line(due.error().one_line(), Priority::Error);
      rest(failure_wait);
      continue;
    }
    if (due->empty()) {
      auto next = next_due(*setup_.pool);
      auto wait = std::chrono::milliseconds(idle_wait);
      if (next && *next)
        wait = std::clamp<std::chrono::milliseconds>(std::chrono::seconds(**next - setup_.now()),
                                                     0ms, idle_wait);
      rest(wait);
      continue;
    }
    // Messages that failed before go last: one that always fails costs the others a pause,
    // never its own back-off.
    std::stable_partition(due->begin(), due->end(),
                          [](const Queued& queued) { return queued.attempts == 0; });
    for (const auto& queued : *due) {
      if (stopping() || !send(queued)) break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

bool OutboxSender::send(const Queued& queued) {
  const Outgoing& message = queued.message;
  Result<void> sent;
  switch (message.method) {
    case Method::Message:
      sent = deliver_message(TextMessage::create(setup_.telegram, message.text), message.chat_id,
                             *delivery_);
      break;
    case Method::MediaGroup:
      sent = deliver_media_group(attach(FileMessage::create(setup_.telegram), message.file,
                                        message.file_name, message.text),
                                 message.chat_id, *delivery_);
      break;
    case Method::Photo:
      sent = deliver_photo(PhotoMessage::create(setup_.telegram, message.file, message.text),
                           message.chat_id, *delivery_);
      break;
  }
  if (abandon_.load()) return false;  // cut short by the stop: it stays for the next process

  const auto forget = [&] {
    if (auto removed = remove_message(*setup_.pool, queued.id); !removed)
      setup_.reporter.line(removed.error().one_line(), Priority::Error);
    return true;
  };
  if (sent) {
    failures_ = 0;
    return forget();
  }

  const auto failure = read_send_failure(sent.error());
  const std::string& cause = failure.reason;
  const std::string named = fmt::format("the {} to chat {}", message.what, message.chat_id);
  if (failure.kind == FailureKind::Refused) {
    setup_.reporter.line(fmt::format("Dropped {}: {}", named, cause), Priority::Warning);
    if (is_unreachable(sent.error().message)) {
      // Marking is best effort: the next send to this chat is refused the same way.
      if (auto stored = Subscriber::find(*setup_.pool, message.chat_id); stored && *stored)
        (void)Subscriber::unsubscribe(*setup_.pool, **stored);
    }
    failures_ = 0;  // the Bot API answered
    return forget();
  }
  const Seconds now = setup_.now();
  if (now - queued.created_at >= setup_.give_up_after) {
    setup_.reporter.line(
        fmt::format("Gave up {} after {} tries: {}", named, queued.attempts + 1, cause),
        Priority::Error);
    return forget();
  }
  // Every chat waits: trying the next ones would only fail the same way, each with a write
  // and a log line.
  const int attempts = queued.attempts + 1;
  const auto backoff_after = [this](int tries) {
    Seconds backoff = setup_.first_backoff;
    for (int i = 1; i < tries && backoff < setup_.longest_backoff; ++i) backoff *= 2;
    return std::min(backoff, setup_.longest_backoff);
  };
  // The pause grows with the failures in a row, whichever messages they were; the message
  // waits at least as long as its own tries say.
  ++failures_;
  const Seconds pause = backoff_after(failures_);
  const Seconds backoff = std::max(pause, backoff_after(attempts));
  resume_at_ = now + pause;
  setup_.reporter.line(
      fmt::format("Could not send {}, trying again in {} s: {}", named, backoff, cause),
      Priority::Warning);
  if (auto postponed = postpone_message(*setup_.pool, queued.id, attempts, now + backoff);
      !postponed)
    setup_.reporter.line(postponed.error().one_line(), Priority::Error);
  return false;
}

}  // namespace tolvane::telegram::model
