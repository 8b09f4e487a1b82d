// The running app's side of the single-instance guard, on a real socket and a real GLib loop.
#include "lib/linux/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace corvantis::shell {
namespace {

std::string unique_folder() {
  return "/single-instance-test/" + std::to_string(::getpid()) + "/" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Runs the default main loop until `done` or the deadline; true when `done` came first.
bool run_loop_until(const std::function<bool()>& done, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(SingleInstance, LaterStartHandsItsArgumentsToTheRunningApp) {
  const std::string folder = unique_folder();
  SingleInstance first;
  ASSERT_FALSE(first.forward_or_listen(folder, {})) << "the first start listens";
  std::vector<std::vector<std::string>> received;
  first.serve([&](const std::vector<std::string>& args) { received.push_back(args); });

  std::thread later([&] {
    SingleInstance second;
    EXPECT_TRUE(second.forward_or_listen(folder, {"corvantis-desktop://auth-callback?code=1"}));
  });
  EXPECT_TRUE(run_loop_until([&] { return !received.empty(); }, std::chrono::seconds(10)));
  later.join();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], std::vector<std::string>{"corvantis-desktop://auth-callback?code=1"});

  SingleInstance other;
  EXPECT_FALSE(other.forward_or_listen(folder + "-other", {})) << "another folder, another app";
}

// A peer that connects and then sends a byte now and then, never finishing, must not hold the
// window's loop: other sources keep running and a well-behaved later start still gets through.
TEST(SingleInstance, SlowOrSilentPeersDoNotHoldTheLoop) {
  const std::string folder = unique_folder();
  SingleInstance first;
  ASSERT_FALSE(first.forward_or_listen(folder, {}));
  std::vector<std::vector<std::string>> received;
  first.serve([&](const std::vector<std::string>& args) { received.push_back(args); });

  std::atomic<bool> stop = false;
  std::thread silent([&] {
    int fd = connect_to_running_instance(folder);
    ASSERT_GE(fd, 0);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(fd);
  });
  std::thread trickle([&] {
    int fd = connect_to_running_instance(folder);
    ASSERT_GE(fd, 0);
    // One byte of a never-ending array every 100 ms, each within any per-read timeout.
    const std::string endless = "[\"" + std::string(100000, 'a');
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::size_t i = 0; i < endless.size() && !stop; ++i) {
      if (std::chrono::steady_clock::now() > give_up) break;
      ::send(fd, &endless[i], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  int ticks = 0;
  guint timer = g_timeout_add(
      10,
      [](gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  std::thread later([&] {
    SingleInstance second;
    EXPECT_TRUE(second.forward_or_listen(folder, {"corvantis-desktop://auth-callback?code=2"}));
  });
  const bool delivered =
      run_loop_until([&] { return !received.empty() && ticks >= 5; }, std::chrono::seconds(5));
  stop = true;
  later.join();
  silent.join();
  trickle.join();
  g_source_remove(timer);
  EXPECT_TRUE(delivered) << "ticks: " << ticks << ", messages: " << received.size();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], std::vector<std::string>{"corvantis-desktop://auth-callback?code=2"});
}

}  // namespace
}  // namespace corvantis::shell

namespace corvantis::shell {
namespace {

TEST(SingleInstance, OnlyAnArrayOfTextsIsAHandover) {
  EXPECT_EQ(parse_handover(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parse_handover("[]"), std::vector<std::string>{});
  for (const char* bad : {"", "[", R"({"a":1})", R"(["a",1])", R"("a")", "null"})
    EXPECT_FALSE(parse_handover(bad)) << bad;
  EXPECT_FALSE(parse_handover("[\"" + std::string(70000, 'a') + "\"]")) << "too long";
}

}  // namespace
}  // namespace corvantis::shell
