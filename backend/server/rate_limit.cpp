#include "rate_limit.h"

namespace corvantis::backend {

void RateLimiter::prune(std::deque<Clock::time_point>& events, Clock::time_point now) const {
  while (!events.empty() && now - events.front() >= window_) events.pop_front();
}

bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& events = events_[key];
  prune(events, now);
  if (events.size() >= limit_) return false;
  events.push_back(now);
  return true;
}

bool RateLimiter::blocked(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = events_.find(key);
  if (it == events_.end()) return false;
  prune(it->second, now);
  if (it->second.empty()) {
    events_.erase(it);
    return false;
  }
  return it->second.size() >= limit_;
}

void RateLimiter::record(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& events = events_[key];
  prune(events, now);
  events.push_back(now);
}

void RateLimiter::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  events_.erase(key);
}

}  // namespace corvantis::backend
