// A capture engine under load, to be killed: loads the store from disk exactly as start-up does,
// binds an owner who allows "Word", then samples "Word" windows as fast as it can, on a clock
// that moves 2 s per sample, so that sessions start, close and get saved all the time.
//
//   corvantis-kill-driver STORE_PATH START_UNIX_SECONDS
//
// Every fact the harness later checks against the file is written to standard output with one
// write(2) per line, after it is durable:
//   ready
//   tick NOW_NS ACTIVE_ID|- ACTIVE_START_NS     after every sample
//   saved ID...                                  closed sessions first written by this save
//   synced ID                                    a mark_session_synced that answered true
// A store that does not load prints "load_error MESSAGE" and exits 1.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "activity/commands.h"
#include "activity/sampling.h"
#include "activity/store.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"

namespace {

using namespace corvantis;

constexpr const char* kOwner = "6f1c1f0e-3b7a-4c55-9d0e-2a7b8c9d0e1f";

class StepClock final : public activity::Clock {
 public:
  activity::UtcTime time;
  activity::UtcTime now() override { return time; }
};

void say(const std::string& line) {
  const std::string out = line + "\n";
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) std::_Exit(3);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The driver's clock stays within a few days of its start, far inside 64 bits of nanoseconds.
std::string ns(activity::UtcTime t) {
  return std::to_string(static_cast<std::int64_t>(t.time_since_epoch().count()));
}

void must(const activity::CommandOutcome& outcome, const char* what) {
  if (!outcome.ok) {
    say(std::string("failed ") + what + " " + outcome.value.dump());
    std::_Exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    say("usage: corvantis-kill-driver STORE_PATH START_UNIX_SECONDS");
    return 2;
  }
  platform::LinuxDurableFile files;
  StepClock clock;
  clock.time = activity::UtcTime{std::chrono::seconds(std::atoll(argv[2]))};
  platform::SystemRandom random;

  auto loaded = activity::load_store_file(argv[1], files, clock, random);
  if (!loaded.tracker) {
    say("load_error " + loaded.error);
    return 1;
  }
  activity::ActivityTracker& tracker = *loaded.tracker;

  const auto token = activity::dispatch_command(tracker, "begin_capture_context", {});
  must(token, "begin_capture_context");
  must(activity::dispatch_command(
           tracker, "set_capture_owner",
           {{"ownerId", kOwner}, {"generation", 1}, {"contextToken", token.value}}),
       "set_capture_owner");
  must(activity::dispatch_command(tracker, "complete_onboarding", {{"ownerId", kOwner}}),
       "complete_onboarding");
  must(activity::dispatch_command(tracker, "set_app_ignored",
                                  {{"appName", "Word"}, {"ignored", false}, {"ownerId", kOwner}}),
       "set_app_ignored");

  // Sessions already in the file are not news.
  std::set<std::string> reported;
  for (const auto& s : tracker.state().accounts[kOwner].sessions) reported.insert(s.id);
  say("ready");

  std::minstd_rand rng(static_cast<unsigned>(::getpid()));
  int document = 0;
  int samples_left = 0;
  std::optional<activity::UtcTime> last_saved;
  for (std::uint64_t i = 0;; ++i) {
    // A new document every 2 to 8 samples: some sessions are too short to keep, most are kept.
    if (samples_left-- <= 0) {
      ++document;
      samples_left = 2 + static_cast<int>(rng() % 7);
    }
    clock.time += std::chrono::seconds(2);
    activity::run_sample(
        tracker, activity::ForegroundWindow{"Word", "Expediente " + std::to_string(document)},
        clock.time, 1.0);

    std::string saved_line;
    std::string tick_line;
    std::string oldest_unsent;
    {
      std::lock_guard lock(tracker.mutex());
      const auto& st = tracker.state();
      if (st.last_save_error) {
        say("save_error " + *st.last_save_error);
        std::_Exit(2);
      }
      if (st.last_saved_at != last_saved) {
        last_saved = st.last_saved_at;
        for (const auto& s : st.accounts.at(kOwner).sessions) {
          if (reported.insert(s.id).second) saved_line += " " + s.id;
        }
      }
      const auto& active = st.active_session;
      tick_line = "tick " + ns(clock.time) + " " + (active ? active->id : "-") + " " +
                  (active ? ns(active->started_at) : "0");
      for (const auto& s : st.accounts.at(kOwner).sessions) {
        if (!s.synced) {
          oldest_unsent = s.id;
          break;
        }
      }
    }
    if (!saved_line.empty()) say("saved" + saved_line);
    say(tick_line);

    if (i % 7 == 6 && !oldest_unsent.empty()) {
      const auto marked = activity::dispatch_command(tracker, "mark_session_synced",
                                                     {{"id", oldest_unsent}, {"ownerId", kOwner}});
      must(marked, "mark_session_synced");
      if (marked.value == true) say("synced " + oldest_unsent);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
