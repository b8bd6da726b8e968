// Pacing and retries of Bot API calls. The waits come from an injected sleep and clock, so a
// test can run a thousand paced sends without waiting half a minute.
#include "telegram/delivery.hpp"

#include <algorithm>
#include <charconv>
#include <thread>
#include <utility>

#include "json/reader.hpp"

namespace tolvane::telegram {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds longest_rate_limit_wait{60};
constexpr int rate_limited_tries = 3;
constexpr std::chrono::seconds transient_wait{1};

// The turn of the place whose work this thread does, if any: the calls of a fan-out's sends
// reach the pacing gate through message building that knows nothing of places.
thread_local StartOrder::Turn* current_turn = nullptr;

bool is_transient_status(long status) {
  return status == 502 || status == 503 || status == 504;
}

std::optional<std::chrono::seconds> whole_seconds(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return std::chrono::seconds(value);
}

}  // namespace

StartOrder::Turn::Turn(StartOrder& order, std::size_t place) : order_(order) {
  std::unique_lock lock(order_.mutex_);
  order_.advanced_.wait(lock, [&] { return order_.next_ == place; });
  hidden_ = std::exchange(current_turn, this);
}

StartOrder::Turn::~Turn() {
  start();
  current_turn = hidden_;
}

void StartOrder::Turn::start() {
  if (std::exchange(started_, true)) return;
  {
    std::lock_guard lock(order_.mutex_);
    ++order_.next_;
  }
  order_.advanced_.notify_all();
}

Delivery::Delivery(http::Options options)
    : Delivery(
          std::move(options), broadcast_pace,
          [](Clock::duration d) { std::this_thread::sleep_for(d); }, [] { return Clock::now(); }) {}

Delivery::Delivery(http::Options options, std::int64_t rate)
    : Delivery(
          std::move(options),
          std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
              std::max<std::int64_t>(rate, 1),
          [](Clock::duration d) { std::this_thread::sleep_for(d); }, [] { return Clock::now(); }) {}

Delivery::Delivery(http::Options options, Clock::duration pace, Sleep sleep, Now now)
    : options_(std::move(options)), pace_(pace), sleep_(std::move(sleep)), now_(std::move(now)) {}

void Delivery::wait_turn() {
  Clock::time_point turn;
  {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    turn = next_turn_ && *next_turn_ > now ? *next_turn_ : now;
    next_turn_ = turn + pace_;
  }
  // Outside the lock: a concurrent send waits for its own later turn, not for this sleep.
  if (const auto now = now_(); turn > now) sleep_(turn - now);
}

void Delivery::pause(Clock::duration wait) {
  std::lock_guard lock(mutex_);
  const auto until = now_() + wait;
  if (!next_turn_ || *next_turn_ < until) next_turn_ = until;
}

Result<http::Response> Delivery::post(const std::string& address, const http::Body& body) {
  bool transient_retried = false;
  for (int rate_limited = 1;;) {
    wait_turn();
    auto reply = http::post(address, body, options_, [] {
      if (current_turn) current_turn->start();
    });
    if (!reply) {
      if (reply.error().code != http::connect_failed_code || transient_retried) return reply;
      transient_retried = true;
      sleep_(transient_wait);
      continue;
    }
    if (reply->status == 429 && rate_limited < rate_limited_tries) {
      auto wait = retry_after(*reply);
      if (!wait || *wait > longest_rate_limit_wait) return reply;
      ++rate_limited;
      // Telegram counts the whole bot's sends: the others in flight would be refused too.
      pause(*wait);
      continue;
    }
    if (is_transient_status(reply->status) && !transient_retried) {
      transient_retried = true;
      sleep_(transient_wait);
      continue;
    }
    return reply;
  }
}

std::optional<std::chrono::seconds> retry_after(const http::Response& reply) {
  if (auto document = json::parse(reply.body);
      document && document->kind() == json::Value::Kind::Object) {
    const json::Value* parameters = document->find("parameters");
    const json::Value* seconds = parameters ? parameters->find("retry_after") : nullptr;
    if (seconds && seconds->kind() == json::Value::Kind::Number) {
      if (auto parsed = whole_seconds(seconds->text())) return parsed;
    }
  }
  return whole_seconds(reply.header("Retry-After"));
}

}  // namespace tolvane::telegram
