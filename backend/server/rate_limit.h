#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace corvantis::backend {

// Sliding-window counter per key: at most `limit` events within `window`.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // Records an attempt and tells whether it is within the limit.
  bool allow(const std::string& key, Clock::time_point now);

 private:
  void prune(std::deque<Clock::time_point>& events, Clock::time_point now) const;

  std::size_t limit_;
  Clock::duration window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
};

// Password attempts per key (account and client). The first `free` failures cost nothing;
// after them each attempt must wait a delay that doubles from `base` up to `cap`, counted
// from the last attempt. Nothing ever locks the key for long, and a guesser's key is not
// the owner's. An attempt is counted when it begins, before the slow hash, so parallel
// attempts cannot all slip in under the limit; a success forgets the key.
class SignInThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Decision {
    bool allowed;
    Clock::duration retry_after;  // when refused
  };
  SignInThrottle(std::size_t free, Clock::duration base, Clock::duration cap,
                 Clock::duration forget_after)
      : free_(free), base_(base), cap_(cap), forget_after_(forget_after) {}

  Decision begin(const std::string& key, Clock::time_point now);
  // The attempt's password was wrong: its delay runs from now, when the caller learns it.
  void failed(const std::string& key, Clock::time_point now);
  void succeeded(const std::string& key);

 private:
  struct Entry {
    std::size_t attempts = 0;
    Clock::time_point last{};
    Clock::time_point open_at{};
  };
  Clock::duration delay_after(std::size_t attempts) const;

  std::size_t free_;
  Clock::duration base_, cap_, forget_after_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// At most `limit` holders at once; the rest wait up to a deadline. Bounds the memory of
// password hashing (each Argon2id hash takes 64 MiB).
class ConcurrencyGate {
 public:
  explicit ConcurrencyGate(std::size_t limit) : free_(limit) {}

  class Ticket {
   public:
    explicit Ticket(ConcurrencyGate& gate) : gate_(&gate) {}
    Ticket(Ticket&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket() {
      if (gate_) gate_->leave();
    }

   private:
    ConcurrencyGate* gate_;
  };

  std::optional<Ticket> enter(std::chrono::steady_clock::duration wait);

 private:
  void leave();

  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
};

}  // namespace corvantis::backend
