// The replay tool's line protocol on arbitrary scripts: every input line gets exactly one JSON
// object line back, and the tracker keeps its rules. "@token" in a line stands for the current
// context token, so scripts can bind an owner.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "replay_lines.h"

using namespace corvantis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryFile disk;
  replay::FaultyFile files(disk);
  fuzz::ManualClock fallback;
  replay::ScriptClock clock(fallback);
  fuzz::CountingRandom random;
  auto loaded = activity::load_store_file(fuzz::kStorePath, files, clock, random);
  if (!loaded.tracker) fuzz::fail("an empty store loads");
  activity::ActivityTracker& tracker = *loaded.tracker;

  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  while (std::getline(input, line)) {
    std::string token;
    {
      std::lock_guard lock(tracker.mutex());
      token = tracker.state().context_token.value_or("");
    }
    for (auto at = line.find("@token"); at != std::string::npos; at = line.find("@token", at)) {
      line.replace(at, 6, token);
      at += token.size();
    }

    const std::string out = replay::run_line(tracker, files, clock, line);
    fuzz::check(out.find('\n') == std::string::npos, "one output line per input line");
    const auto answer = nlohmann::json::parse(out, nullptr, false);
    fuzz::check(answer.is_object() && answer.size() == 1, "an answer is a one-key object: " + out);

    std::lock_guard lock(tracker.mutex());
    fuzz::check_tracker(tracker, disk, false);
  }
  std::lock_guard lock(tracker.mutex());
  fuzz::check_tracker(tracker, disk, true);
  return 0;
}
