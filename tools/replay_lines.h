#pragma once

// The line protocol of corvantis-replay, apart from its process set-up so that other drivers
// (the fuzzers among them) run exactly the same parsing and dispatch.

#include <optional>
#include <string>

#include "activity/ports.h"
#include "activity/tracker.h"

namespace corvantis::replay {

// Saves fail at the folder step while switched on, before anything is written.
class FaultyFile final : public activity::DurableFile {
 public:
  explicit FaultyFile(activity::DurableFile& inner) : inner_(inner) {}
  bool fail = false;

  activity::FileRead read_all(const std::filesystem::path& path) override;
  std::optional<std::string> create_directories(const std::filesystem::path& path) override;
  activity::ReplaceResult write_replace(const std::filesystem::path& tmp,
                                        const std::filesystem::path& target,
                                        std::string_view bytes) override;

 private:
  activity::DurableFile& inner_;
};

// Script time: the `now` of the latest tick, so save intervals follow the script rather than the
// machine's clock. Before the first tick it asks `fallback`.
class ScriptClock final : public activity::Clock {
 public:
  explicit ScriptClock(activity::Clock& fallback) : fallback_(fallback) {}
  std::optional<activity::UtcTime> script_now;
  activity::UtcTime now() override { return script_now ? *script_now : fallback_.now(); }

 private:
  activity::Clock& fallback_;
};

// Runs one input line against the tracker and returns the one output line (without newline).
std::string run_line(activity::ActivityTracker& tracker, FaultyFile& files, ScriptClock& clock,
                     const std::string& line);

// The output line of a store that fails to load.
std::string load_error_line(const std::string& message);

}  // namespace corvantis::replay
