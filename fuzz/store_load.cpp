// The store loader on arbitrary file content. Whatever loads must write back to a file that
// loads to the same data, and a load failure must leave a message.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include <nlohmann/json.hpp>

#include "activity/commands.h"
#include "fuzz_support.h"

using namespace corvantis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MemoryFile files;
  fuzz::ManualClock clock;
  fuzz::CountingRandom random;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  files.files[fuzz::kStorePath.string()] = bytes;

  auto loaded = activity::load_store_file(fuzz::kStorePath, files, clock, random);
  // The store reader is our own: its grammar must agree with an independent JSON parser. (That
  // parser takes a NUL byte as the end of the text; ours refuses anything after the value.)
  const bool json_ok = nlohmann::json::accept(bytes);
  if (!loaded.tracker) {
    fuzz::check(!loaded.error.empty(), "a failed load explains itself");
    if (loaded.error.starts_with("syntax error") && bytes.find('\0') == std::string::npos) {
      fuzz::check(!json_ok, "a syntax error is one for nlohmann-json too: " + loaded.error);
    }
    return 0;
  }
  fuzz::check(json_ok, "a store that loads is valid JSON for nlohmann-json too");
  activity::ActivityTracker& tracker = *loaded.tracker;
  const activity::DiskData first{tracker.state().accounts};

  // Loaded texts may be any valid JSON text; a save either writes them or fails with a message.
  std::optional<std::string> error;
  {
    std::lock_guard lock(tracker.mutex());
    error = activity::save_store(tracker);
  }
  if (error) {
    fuzz::check(error->starts_with(activity::kSaveErrorPrefix),
                "a save failure carries its prefix");
    return 0;
  }
  const std::string written = files.files[fuzz::kStorePath.string()];
  const auto again = activity::parse_disk_data(written);
  if (!again.data) fuzz::fail("a written store does not load: " + again.error + "\n" + written);
  fuzz::check(*again.data == first, "a written store loads to the data it was written from");
  fuzz::check(activity::serialize_disk_data(*again.data) == written,
              "writing is stable across a load");

  // The read commands on a loaded account: bind its owner when the key is a valid owner id.
  if (!first.accounts.empty()) {
    const std::string owner = first.accounts.begin()->first;
    const auto token = activity::dispatch_command(tracker, "begin_capture_context", {});
    if (token.ok) {
      activity::dispatch_command(
          tracker, "set_capture_owner",
          {{"ownerId", owner}, {"generation", 1}, {"contextToken", token.value}});
    }
    for (const char* name : {"get_focus_sessions", "get_completed_sessions", "get_capture_status",
                             "get_detected_apps", "get_ignored_apps", "get_onboarding_completed"}) {
      const auto outcome = activity::dispatch_command(tracker, name, {});
      fuzz::check(outcome.ok, std::string(name) + " never fails");
      (void)outcome.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    }
  }
  return 0;
}
