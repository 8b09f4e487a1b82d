// The web view's memory target across the window's changes, and on a runtime without it.
#include "lib/windows/memory_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_webview2.h"

namespace corvantis::shell {
namespace {

constexpr auto kLow = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW;
constexpr auto kNormal = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;

// A window change: 'm' minimised, 'r' restored, 'x' maximised, 'h' hidden, 's' shown.
void apply(MemoryTarget& target, char change) {
  switch (change) {
    case 'm':
      target.on_size(SIZE_MINIMIZED);
      break;
    case 'r':
      target.on_size(SIZE_RESTORED);
      break;
    case 'x':
      target.on_size(SIZE_MAXIMIZED);
      break;
    case 'h':
      target.on_show(false);
      break;
    case 's':
      target.on_show(true);
      break;
  }
}

TEST(MemoryTarget, LowWhileMinimisedOrHiddenNormalWhenShownAgain) {
  struct Case {
    const char* changes;
    std::vector<COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL> told;
  };
  const Case cases[] = {
      {"", {}},
      {"rxr", {}},  // shown all along: the web view keeps its own normal level
      {"mr", {kLow, kNormal}},
      {"mx", {kLow, kNormal}},
      {"mm", {kLow}},  // told once
      {"hs", {kLow, kNormal}},
      {"mhrs", {kLow, kNormal}},  // restored while still hidden: low until shown
      {"hmsr", {kLow, kNormal}},  // shown while still minimised: low until restored
  };
  for (const auto& c : cases) {
    std::vector<COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL> told;
    MemoryTarget target([&](COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
      told.push_back(level);
      return S_OK;
    });
    for (const char* p = c.changes; *p; ++p) apply(target, *p);
    EXPECT_EQ(told, c.told) << "changes: " << c.changes;
  }
}

TEST(MemoryTarget, ARefusedChangeIsTriedAgainAtTheNextChange) {
  std::vector<COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL> told;
  HRESULT answer = E_FAIL;
  MemoryTarget target([&](COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) {
    told.push_back(level);
    return answer;
  });
  target.on_size(SIZE_MINIMIZED);
  answer = S_OK;
  target.on_show(false);
  target.on_show(false);
  EXPECT_EQ(told, (std::vector{kLow, kLow}));
}

TEST(MemoryTarget, ARuntimeWithoutTheSettingIsLeftAsItIs) {
  auto* view = new testing::FakeWebView();  // answers only ICoreWebView2
  MemoryTarget::Setter set = memory_target_setter(view);
  EXPECT_EQ(set(kLow), E_NOINTERFACE);
  MemoryTarget target(set);
  target.on_size(SIZE_MINIMIZED);
  target.on_size(SIZE_RESTORED);
  EXPECT_EQ(memory_target_setter(nullptr)(kLow), E_NOINTERFACE);
  view->Release();
}

}  // namespace
}  // namespace corvantis::shell
