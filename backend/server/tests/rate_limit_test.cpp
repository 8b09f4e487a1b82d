#include <gtest/gtest.h>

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

TEST(RateLimiter, FailuresBlockUntilClearedOrExpired) {
  RateLimiter limiter(2, 60s);
  const auto t0 = RateLimiter::Clock::time_point{} + 1000s;
  limiter.record("x", t0);
  EXPECT_FALSE(limiter.blocked("x", t0));
  limiter.record("x", t0 + 1s);
  EXPECT_TRUE(limiter.blocked("x", t0 + 2s));
  EXPECT_FALSE(limiter.blocked("x", t0 + 61s));
  limiter.record("y", t0);
  limiter.record("y", t0);
  limiter.clear("y");
  EXPECT_FALSE(limiter.blocked("y", t0));
}
