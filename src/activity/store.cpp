#include "store.h"

#include "away.h"

#include <exception>
#include <utility>

namespace corvantis::activity {

LoadOutcome load_store(const std::filesystem::path& data_folder, DurableFile& files, Clock& clock,
                       RandomSource& random) {
  return load_store_file(data_folder / kStoreFileName, files, clock, random);
}

LoadOutcome load_store_file(const std::filesystem::path& path, DurableFile& files, Clock& clock,
                            RandomSource& random) {
  DiskData data;
  FileRead read = files.read_all(path);
  switch (read.status) {
    case FileRead::Status::not_found:
      break;
    case FileRead::Status::error:
      return {nullptr, std::move(read.data)};
    case FileRead::Status::ok: {
      ParseOutcome parsed = parse_disk_data(read.data);
      if (!parsed.data) return {nullptr, std::move(parsed.error)};
      data = std::move(*parsed.data);
    }
  }
  return {std::make_unique<ActivityTracker>(path, std::move(data), files, clock, random), {}};
}

std::optional<std::string> save_store(ActivityTracker& tracker) {
  TrackerState& state = tracker.state();
  const auto fail = [&](const std::string& cause) {
    std::string message = std::string(kSaveErrorPrefix) + cause;
    state.last_save_error = message;
    return std::optional<std::string>(std::move(message));
  };

  // The session in progress goes into the file once it would be kept, so an unclean exit loses
  // at most one save interval of it; memory keeps it in progress.
  const FocusSession* extra = nullptr;
  if (state.active_session &&
      whole_seconds_between(state.active_session->started_at, state.active_session->ended_at) >=
          kMinimumSessionSeconds) {
    extra = &*state.active_session;
  }

  // Every save keeps only the away periods still current, in every account.
  const UtcTime now = tracker.clock().now();
  for (auto& [owner, account] : state.accounts) trim_away_periods(account, now);

  std::string& bytes = tracker.save_buffer();
  bytes.clear();
  try {
    serialize_disk_data_to(bytes, state.accounts, extra);
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  const std::filesystem::path& path = tracker.store_path();
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return fail("Directorio no válido");
  if (auto err = tracker.files().create_directories(folder)) return fail(*err);
  std::filesystem::path tmp = path;
  tmp.replace_extension("tmp");
  const ReplaceResult written = tracker.files().write_replace(tmp, path, bytes);
  if (written.status == ReplaceResult::Status::failed) return fail(written.cause);

  // Once renamed, the new file is what the next start loads: undoing the change in memory would
  // contradict it. Only the failed folder flush is reported, until a save goes through cleanly.
  if (written.status == ReplaceResult::Status::unflushed) {
    state.last_save_error = std::string(kUnflushedSavePrefix) + written.cause;
  } else {
    state.last_save_error.reset();
  }
  state.last_saved_at = tracker.clock().now();
  return std::nullopt;
}

}  // namespace corvantis::activity
