#include "rate_limit.h"

#include <algorithm>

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

SignInThrottle::Decision SignInThrottle::begin(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Old quiet entries go, so the map holds only keys with recent failures.
  if (entries_.size() > 10000) {
    std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.last >= forget_after_; });
  }
  auto& e = entries_[key];
  if (e.attempts > 0 && now - e.last >= forget_after_) e = Entry{};
  if (now < e.open_at) return {false, e.open_at - now};
  ++e.attempts;
  e.last = now;
  if (e.attempts >= free_) e.open_at = now + delay_after(e.attempts);
  return {true, Clock::duration::zero()};
}

SignInThrottle::Clock::duration SignInThrottle::delay_after(std::size_t attempts) const {
  auto delay = base_;
  for (std::size_t i = free_; i < attempts && delay < cap_; ++i) delay *= 2;
  return std::min(delay, cap_);
}

void SignInThrottle::failed(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.attempts < free_) return;
  it->second.last = now;
  it->second.open_at = std::max(it->second.open_at, now + delay_after(it->second.attempts));
}

void SignInThrottle::succeeded(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

std::optional<ConcurrencyGate::Ticket> ConcurrencyGate::enter(
    std::chrono::steady_clock::duration wait) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, wait, [this] { return free_ > 0; })) return std::nullopt;
  --free_;
  return std::optional<Ticket>(std::in_place, *this);
}

void ConcurrencyGate::leave() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace corvantis::backend
