// The store loader on arbitrary file content. Whatever loads must write back to a file that
// loads to the same data, and a load failure must leave a message. The same bytes are then a
// yearly archive beside a store with old sent sessions: the move into it loses nothing, a damaged
// archive is left as it was, and the reads find every session.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "activity/archive.h"
#include "activity/commands.h"
#include "activity/sampling.h"
#include "fuzz_support.h"

using namespace corvantis;

namespace {

constexpr const char* kOwner = "6f1c1f0e-3b7a-4c55-9d0e-2a7b8c9d0e1f";

std::set<std::string> ids_of(const activity::DiskData& data) {
  std::set<std::string> out;
  for (const auto& [owner, account] : data.accounts) {
    for (const auto& s : account.sessions) out.insert(s.id);
  }
  return out;
}

void move_into_archive(const std::string& bytes) {
  fuzz::MemoryFile files;
  fuzz::ManualClock clock;  // 2025-06-15
  fuzz::CountingRandom random;
  activity::DiskData store;
  auto& account = store.accounts[kOwner];
  const activity::UtcTime first{std::chrono::seconds(1'736'000'000)};  // 2025-01-04
  for (int i = 0; i < 4; ++i) {
    const auto start = first + std::chrono::hours(30 * i);
    account.sessions.push_back({"s" + std::to_string(i), kOwner, "Word", "Expediente", start,
                                start + std::chrono::minutes(5), activity::work_date_for(start),
                                i != 3});
  }
  const std::string archive = activity::archive_path(fuzz::kStorePath, 2025).string();
  files.files[fuzz::kStorePath.string()] = activity::serialize_disk_data(store);
  files.files[archive] = bytes;
  const auto before = activity::parse_disk_data(bytes);

  auto loaded = activity::load_store_file(fuzz::kStorePath, files, clock, random);
  if (!loaded.tracker) fuzz::fail("the store beside an archive loads: " + loaded.error);
  auto& tracker = *loaded.tracker;
  activity::run_sample(tracker, std::nullopt, clock.time, 0.0);

  const auto stored = activity::parse_disk_data(files.files[fuzz::kStorePath.string()]);
  fuzz::check(stored.data.has_value(), "the store still loads after a move");
  const auto after = activity::parse_disk_data(files.files[archive]);
  if (!before.data) {
    fuzz::check(files.files[archive] == bytes, "a damaged archive is left as it was");
    fuzz::check(ids_of(*stored.data) == ids_of(store), "a damaged archive keeps the store whole");
    std::lock_guard lock(tracker.mutex());
    fuzz::check(tracker.state().archives.error.has_value(), "a damaged archive is reported");
    return;
  }
  if (!after.data) fuzz::fail("a written archive does not load: " + after.error);
  std::set<std::string> kept = ids_of(*stored.data);
  const auto archived = ids_of(*after.data);
  kept.insert(archived.begin(), archived.end());
  for (const auto& id : ids_of(store)) fuzz::check(kept.contains(id), "a moved session is kept");
  for (const auto& id : ids_of(*before.data)) {
    fuzz::check(archived.contains(id), "what an archive held stays in it");
  }
  for (const auto& s : stored.data->accounts.at(kOwner).sessions) {
    fuzz::check(!s.synced || s.work_date >= "2025-05-11", "old sent sessions left the store");
  }

  const auto token = activity::dispatch_command(tracker, "begin_capture_context", {});
  activity::dispatch_command(
      tracker, "set_capture_owner",
      {{"ownerId", kOwner}, {"generation", 1}, {"contextToken", token.value}});
  const auto range =
      activity::dispatch_command(tracker, "get_focus_sessions_between",
                                 {{"fromDate", "0001-01-01"}, {"toDate", "9999-12-31"}});
  fuzz::check(range.ok, "the range read never fails");
  std::set<std::string> seen;
  for (const auto& s : range.value) seen.insert(s.at("id").get<std::string>());
  for (const auto& id : ids_of(store)) fuzz::check(seen.contains(id), "the range read finds all");
  fuzz::check(activity::dispatch_command(tracker, "get_session_work_dates", {{"limit", 366}}).ok,
              "the dates read never fails");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  move_into_archive(std::string(reinterpret_cast<const char*>(data), size));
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
