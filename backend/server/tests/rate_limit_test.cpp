#include <gtest/gtest.h>

#include <thread>

#include "rate_limit.h"

using namespace corvantis::backend;
using namespace std::chrono_literals;

TEST(RateLimiter, AllowsUpToTheLimitWithinTheWindowPerKey) {
  RateLimiter limiter(3, 60s);
  const auto t0 = RateLimiter::Clock::time_point{} + 1000s;
  EXPECT_TRUE(limiter.allow("a", t0));
  EXPECT_TRUE(limiter.allow("a", t0 + 1s));
  EXPECT_TRUE(limiter.allow("a", t0 + 2s));
  EXPECT_FALSE(limiter.allow("a", t0 + 3s));
  EXPECT_TRUE(limiter.allow("b", t0 + 3s));
  // The first attempt leaves the window after 60 s, making room for one more.
  EXPECT_TRUE(limiter.allow("a", t0 + 60s));
  EXPECT_FALSE(limiter.allow("a", t0 + 60s));
}

TEST(SignInThrottle, CountsEachAttemptBeforeItIsChecked) {
  SignInThrottle throttle(5, 1s, 15min, 1h);
  const auto t0 = SignInThrottle::Clock::time_point{} + 1000s;
  // Twelve attempts arrive together: five are let through, the rest wait their turn.
  int allowed = 0;
  for (int i = 0; i < 12; ++i) allowed += throttle.begin("a|x", t0).allowed ? 1 : 0;
  EXPECT_EQ(allowed, 5);
  EXPECT_TRUE(throttle.begin("a|y", t0).allowed);
}

TEST(SignInThrottle, BacksOffExponentiallyUpToTheCapAndForgetsOnSuccess) {
  SignInThrottle throttle(2, 1s, 8s, 1h);
  auto t = SignInThrottle::Clock::time_point{} + 1000s;
  EXPECT_TRUE(throttle.begin("k", t).allowed);
  EXPECT_TRUE(throttle.begin("k", t).allowed);
  auto refused = throttle.begin("k", t);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.retry_after, 1s);
  std::vector<std::chrono::seconds> waits;
  for (int i = 0; i < 5; ++i) {
    t += 20s;
    ASSERT_TRUE(throttle.begin("k", t).allowed);
    waits.push_back(
        std::chrono::duration_cast<std::chrono::seconds>(throttle.begin("k", t).retry_after));
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{2s, 4s, 8s, 8s, 8s}));
  throttle.succeeded("k");
  EXPECT_TRUE(throttle.begin("k", t).allowed);
  EXPECT_TRUE(throttle.begin("k", t).allowed);
}

TEST(SignInThrottle, ForgetsFailuresAfterAQuietPeriod) {
  SignInThrottle throttle(1, 1s, 15min, 1h);
  const auto t0 = SignInThrottle::Clock::time_point{} + 1000s;
  EXPECT_TRUE(throttle.begin("k", t0).allowed);
  EXPECT_FALSE(throttle.begin("k", t0 + 500ms).allowed);
  EXPECT_TRUE(throttle.begin("k", t0 + 1h).allowed);
}

TEST(ConcurrencyGate, HoldsAtMostItsLimitAndTimesOut) {
  ConcurrencyGate gate(2);
  auto a = gate.enter(10ms);
  auto b = gate.enter(10ms);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(gate.enter(10ms));
  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    a.reset();
  });
  auto c = gate.enter(5s);
  EXPECT_TRUE(c);
  release.join();
}
