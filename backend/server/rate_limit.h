#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvantis::backend {

// Sliding-window counter per key: at most `limit` events within `window`.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // Records an attempt and tells whether it is within the limit.
  bool allow(const std::string& key, Clock::time_point now);
  // Tells whether an attempt would be refused, without recording one.
  bool blocked(const std::string& key, Clock::time_point now);
  void record(const std::string& key, Clock::time_point now);
  void clear(const std::string& key);

 private:
  void prune(std::deque<Clock::time_point>& events, Clock::time_point now) const;

  std::size_t limit_;
  Clock::duration window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
};

}  // namespace corvantis::backend
