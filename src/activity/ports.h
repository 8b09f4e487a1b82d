#pragma once

// What the capture engine needs from the operating system. The engine itself makes no system
// calls; the platform layer (and the fakes in the tests) implement these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "time.h"

namespace corvantis::activity {

struct ForegroundWindow {
  std::string app_name;
  std::string title;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now() = 0;
  // Time since an arbitrary fixed origin on a clock that keeps counting while the computer
  // sleeps and that setting the date does not move. Against `now`, it tells a pause in sampling
  // (sleep) from a step of the wall clock. None where the system offers no such clock.
  virtual std::optional<UtcDuration> monotonic() { return std::nullopt; }
};

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

struct FileRead {
  enum class Status { ok, not_found, error };
  Status status = Status::ok;
  // The file's bytes when ok; the cause ("<description> (os error N)") when error.
  std::string data;

  static FileRead content(std::string bytes) { return {Status::ok, std::move(bytes)}; }
  static FileRead missing() { return {Status::not_found, {}}; }
  static FileRead failure(std::string cause) { return {Status::error, std::move(cause)}; }
};

// What `write_replace` achieved.
struct ReplaceResult {
  enum class Status {
    replaced,   // the target holds the new bytes, durably
    failed,     // the target still holds its previous bytes
    unflushed,  // the target holds the new bytes, but flushing the folder failed, so the
                // rename itself might not survive a power cut
  };
  Status status = Status::replaced;
  std::string cause;  // when not replaced: "<description> (os error N)"

  static ReplaceResult done() { return {}; }
  static ReplaceResult failure(std::string cause) { return {Status::failed, std::move(cause)}; }
  static ReplaceResult rename_not_flushed(std::string cause) {
    return {Status::unflushed, std::move(cause)};
  }
};

// The file system as the store uses it. Every error is returned as a cause text; operating
// system failures read "<system description> (os error N)".
class DurableFile {
 public:
  virtual ~DurableFile() = default;
  virtual FileRead read_all(const std::filesystem::path& path) = 0;
  // Creates the folder and every missing ancestor; an existing folder is fine.
  virtual std::optional<std::string> create_directories(const std::filesystem::path& path) = 0;
  // Writes `bytes` to `tmp_path` (created or truncated), flushes it to disk, renames it over
  // `target_path` and flushes the folder, so the target holds either the old or the new bytes.
  virtual ReplaceResult write_replace(const std::filesystem::path& tmp_path,
                                      const std::filesystem::path& target_path,
                                      std::string_view bytes) = 0;
};

}  // namespace corvantis::activity
