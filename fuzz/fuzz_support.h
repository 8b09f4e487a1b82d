#pragma once

// What the fuzzers share: an in-memory file layer, a clock and a random source that repeat
// exactly for the same input, and the checks every reachable tracker state must pass.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "activity/ports.h"
#include "activity/store.h"
#include "activity/tracker.h"

namespace corvantis::fuzz {

// Stops the run with a message libFuzzer reports as a crash, input attached.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}
inline void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

class MemoryFile final : public activity::DurableFile {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  bool fail_writes = false;

  activity::FileRead read_all(const std::filesystem::path& path) override {
    const auto it = files.find(path.string());
    if (it == files.end()) return activity::FileRead::missing();
    return activity::FileRead::content(it->second);
  }
  std::optional<std::string> create_directories(const std::filesystem::path& path) override {
    folders.insert(path.string());
    return std::nullopt;
  }
  activity::ReplaceResult write_replace(const std::filesystem::path& tmp,
                                        const std::filesystem::path& target,
                                        std::string_view bytes) override {
    if (fail_writes) {
      // A partial temporary file, as a full disk leaves it.
      files[tmp.string()] = std::string(bytes.substr(0, bytes.size() / 2));
      return activity::ReplaceResult::failure("No space left on device (os error 28)");
    }
    files[target.string()] = std::string(bytes);
    files.erase(tmp.string());
    return activity::ReplaceResult::done();
  }
};

class ManualClock final : public activity::Clock {
 public:
  activity::UtcTime time = activity::UtcTime{std::chrono::seconds(1'750'000'000)};
  activity::UtcTime now() override { return time; }
};

// Distinct values in a fixed order, so ids stay unique and a crash reproduces.
class CountingRandom final : public activity::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& byte : out) {
      byte = static_cast<std::uint8_t>(next_ * 0x9Du + (next_ >> 8));
      ++next_;
    }
  }

 private:
  std::uint32_t next_ = 1;
};

inline const std::filesystem::path kStorePath = "/data/activity-v2.json";

// The rules that hold after any sequence of operations. `with_file` also reads back what the last
// save wrote (costly, so the fuzzers do it once per input).
inline void check_tracker(activity::ActivityTracker& tracker, MemoryFile& files, bool with_file) {
  const auto& st = tracker.state();
  if (st.current_owner) {
    const auto it = st.accounts.find(*st.current_owner);
    check(it != st.accounts.end(), "the bound owner has an account");
    check(st.capture_paused == it->second.paused, "capture_paused mirrors the owner's flag");
  } else {
    check(st.capture_paused, "capture is paused without an owner");
  }
  if (st.active_session) {
    check(st.active_session->ended_at >= st.active_session->started_at,
          "the session in progress does not end before it starts");
  }
  for (const auto& [key, account] : st.accounts) {
    for (const auto& s : account.sessions) {
      check(s.owner_id == key, "a stored session belongs to the account holding it");
      check(s.ended_at >= s.started_at, "a stored session does not end before it starts");
    }
  }

  // Whatever the last successful save wrote must load again, and hold every closed session.
  if (with_file && !st.last_save_error) {
    const auto it = files.files.find(tracker.store_path().string());
    if (it == files.files.end()) return;
    const auto parsed = activity::parse_disk_data(it->second);
    if (!parsed.data) fail("a saved store does not load: " + parsed.error);
    for (const auto& [key, account] : st.accounts) {
      const auto saved = parsed.data->accounts.find(key);
      check(saved != parsed.data->accounts.end(), "a saved store keeps every account");
      check(saved->second.sessions.size() >= account.sessions.size(),
            "a saved store keeps every closed session");
    }
  }
}

}  // namespace corvantis::fuzz
