#include <gtest/gtest.h>

#include "redirects.h"

using namespace corvantis::backend;

TEST(Redirects, OnlyListedAddressesReceiveCodes) {
  const std::vector<std::string> allow = {"corvantis-desktop://auth-callback",
                                          "http://127.0.0.1:*"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"corvantis-desktop://auth-callback", true},
      {"corvantis-desktop://auth-callback?sb_flow_id=1", true},
      {"corvantis-desktop://auth-callback#x", true},
      {"corvantis-desktop://auth-callbackx", false},
      {"corvantis-desktop://auth-callback.evil.example", false},
      {"corvantis-desktop://auth-callback/../x", false},
      {"https://evil.example/?corvantis-desktop://auth-callback", false},
      {"http://127.0.0.1:3000/done", true},
      {"http://127.0.0.1:3000@evil.example/", false},
      {"http://127.0.0.1:80\\@evil.example/", false},
      {"http://127.0.0.1:3000/ok?next=a@b", true},
      {"corvantis-desktop://auth-callback\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_allowed(allow, c.url), c.allowed) << c.url;
}

TEST(Redirects, AppendsTheCodeKeepingQueryAndFragment) {
  EXPECT_EQ(append_query("app://cb", "code", "abc"), "app://cb?code=abc");
  EXPECT_EQ(append_query("app://cb?sb_flow_id=7", "code", "abc"), "app://cb?sb_flow_id=7&code=abc");
  EXPECT_EQ(append_query("app://cb?", "code", "a b&c"), "app://cb?code=a%20b%26c");
  EXPECT_EQ(append_query("app://cb?x=1#frag", "code", "z"), "app://cb?x=1&code=z#frag");
}

TEST(Redirects, APrefixEndsAtAPathBoundary) {
  const std::vector<std::string> allow = {"http://localhost:3000*", "https://app.example/cb/*",
                                          "http://127.0.0.1:*"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost:3000", true},
      {"http://localhost:3000/", true},
      {"http://localhost:3000/auth/done?x=1", true},
      {"http://localhost:3000?code=1", true},
      {"http://localhost:3000#f", true},
      {"http://localhost:3000.evil.test/", false},
      {"http://localhost:30001/", false},
      {"http://localhost:3000@evil.test/", false},
      {"http://localhost:3000:80/", false},
      {"https://app.example/cb/anything/below", true},
      {"https://app.example/cbx", false},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080.evil.test/", false},
      {"http://127.0.0.1:evil.test/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(redirect_allowed(allow, c.url), c.allowed) << c.url;
}
