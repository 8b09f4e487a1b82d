// corvantis-replay STORE_PATH < script.jsonl
//
// Runs the capture engine's command table and sampling step against a store file, with time and
// windows taken from the script. One JSON line out for every line in:
//   {"call": NAME, "args": {...}}                          -> {"ok": RESULT} | {"err": TEXT}
//   {"tick": {"now": RFC3339, "window": {...}|null, "idle": SECONDS|null}} -> {"changed": BOOL}
//     "tick" may also hold "monotonic": SECONDS|null, a clock that counts sleep and ignores
//     steps of the wall clock (see activity::Clock::monotonic)
//   {"fail_saves": BOOL}                                   -> {"ok": null}
// A store that fails to load prints {"load_error": TEXT} and exits with status 1.

#include <iostream>
#include <string>

#include "activity/store.h"
#include "replay_lines.h"
#ifdef _WIN32
#include "platform/windows/durable_file.h"
#include "platform/windows/system.h"
using PlatformFile = corvantis::platform::WindowsDurableFile;
#else
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"
using PlatformFile = corvantis::platform::LinuxDurableFile;
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvantis-replay STORE_PATH < script.jsonl\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  PlatformFile disk;
  corvantis::replay::FaultyFile files(disk);
  corvantis::platform::SystemClock system_clock;
  corvantis::replay::ScriptClock clock(system_clock);
  corvantis::platform::SystemRandom random;

  auto loaded = corvantis::activity::load_store_file(argv[1], files, clock, random);
  if (!loaded.tracker) {
    std::cout << corvantis::replay::load_error_line(loaded.error) << std::endl;
    return 1;
  }
  auto& tracker = *loaded.tracker;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << corvantis::replay::run_line(tracker, files, clock, line) << std::endl;
  }
  return 0;
}
