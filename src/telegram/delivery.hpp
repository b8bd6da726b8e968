// How one Bot API call travels: paced across the process, a 429 waited out, a transient
// failure tried once more, every request under the HTTP client's time-outs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "http/client.hpp"

namespace tolvane::telegram {

// The order in which the sends of one fan-out start, whichever threads make them: the send of
// place N starts after those of places 0 to N-1 have. A place's send starts when its first
// call, past the pacing gate of a Delivery, is handed to the HTTP client; a place whose work
// ends without a call counts as started then.
class StartOrder {
 public:
  // The turn of one place, alive on the thread doing that place's work. Constructing it waits
  // until every earlier place has started.
  class Turn {
   public:
    Turn(StartOrder& order, std::size_t place);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    friend class Delivery;
    // Lets the next place go; only the first call counts.
    void start();

    StartOrder& order_;
    bool started_ = false;
    Turn* hidden_;  // the turn this one replaced on its thread, if any
  };

 private:
  std::mutex mutex_;
  std::condition_variable advanced_;
  std::size_t next_ = 0;  // the place whose send starts next
};

class Delivery {
 public:
  using Clock = std::chrono::steady_clock;
  using Sleep = std::function<void(Clock::duration)>;
  using Now = std::function<Clock::time_point()>;

  // The production rules: at most 30 sends a second (Telegram's broadcast limit), real sleeps,
  // requests made with `options` (the HTTP client's limits and the CA bundle the main chose).
  explicit Delivery(http::Options options);
  // The production rules at `rate` sends a second at most (at least 1).
  Delivery(http::Options options, std::int64_t rate);
  // The same rules with other limits, pace or clock (tests pass short ones).
  Delivery(http::Options options, Clock::duration pace, Sleep sleep, Now now);
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // Posts one call and returns the reply that ends it. A 429 whose retry_after (in the body's
  // "parameters", or the Retry-After header) is at most 60 s is waited out and sent again,
  // three tries in all, and no other send of this Delivery starts before it is over either;
  // a connection that could not be made or a 502/503/504 is tried once
  // more after 1 s. Fails with the HTTP client's transport diagnostic. Safe to call from
  // several threads at once: each call is one send in flight. On a thread holding a
  // StartOrder::Turn, the call's request handed to the HTTP client starts the turn's place.
  Result<http::Response> post(const std::string& address, const http::Body& body);

 private:
  // Waits for this send's turn: sends start at least `pace_` apart across the process.
  void wait_turn();
  // Holds back every start, this send's and the others', until `wait` has passed.
  void pause(Clock::duration wait);

  http::Options options_;
  Clock::duration pace_;
  Sleep sleep_;
  Now now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> next_turn_;
};

// The least time between two sends of a process: Telegram answers a broadcast faster than 30
// messages a second with 429s.
inline constexpr Delivery::Clock::duration broadcast_pace =
    std::chrono::duration_cast<Delivery::Clock::duration>(std::chrono::seconds(1)) / 30;

// The seconds a 429 reply asks us to wait: "parameters"."retry_after" of its JSON body, else
// its Retry-After header in seconds; none when neither is a usable number.
std::optional<std::chrono::seconds> retry_after(const http::Response& reply);

}  // namespace tolvane::telegram
