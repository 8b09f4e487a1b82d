#pragma once

// In-memory stand-ins for the engine's ports, so the tests never touch the disk or sleep.

#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/commands.h"
#include "activity/ports.h"
#include "activity/store.h"

namespace corvantis::activity::fakes {

inline UtcTime at(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) throw std::invalid_argument(std::string(text));
  return *t;
}

class FakeClock final : public Clock {
 public:
  UtcTime t = at("2024-05-01T12:00:00Z");
  UtcTime now() override { return t; }
};

// Deterministic bytes (splitmix64), so ids are reproducible and still distinct.
class SeqRandom final : public RandomSource {
 public:
  std::uint64_t state = 1;
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      state += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      b = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
  }
};

class MemoryFiles final : public DurableFile {
 public:
  std::map<std::filesystem::path, std::string> files;
  std::set<std::filesystem::path> folders;
  std::optional<std::string> read_error;
  std::optional<std::string> folder_error;
  std::optional<std::string> write_error;
  std::optional<std::string> flush_error;  // the new file is in place, the folder not flushed
  int writes = 0;

  FileRead read_all(const std::filesystem::path& path) override {
    if (read_error) return FileRead::failure(*read_error);
    const auto it = files.find(path);
    return it == files.end() ? FileRead::missing() : FileRead::content(it->second);
  }
  std::optional<std::string> create_directories(const std::filesystem::path& path) override {
    if (folder_error) return folder_error;
    folders.insert(path);
    return std::nullopt;
  }
  ReplaceResult write_replace(const std::filesystem::path& tmp, const std::filesystem::path& target,
                              std::string_view bytes) override {
    if (write_error) {
      files[tmp] = std::string(bytes.substr(0, bytes.size() / 2));  // a torn temporary file
      return ReplaceResult::failure(*write_error);
    }
    files[target] = std::string(bytes);
    ++writes;
    if (flush_error) return ReplaceResult::rename_not_flushed(*flush_error);
    return ReplaceResult::done();
  }
};

inline const std::filesystem::path kFolder = "/data/com.arvelmont.corvantis-desktop";
inline const std::filesystem::path kStorePath = kFolder / "activity-v2.json";

inline constexpr const char* kOwner = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
inline constexpr const char* kOtherOwner = "00000000-0000-4000-8000-000000000001";

// A tracker over in-memory ports, with helpers for the page's usual calls.
struct Engine {
  MemoryFiles files;
  FakeClock clock;
  SeqRandom random;
  std::unique_ptr<ActivityTracker> tracker;
  std::string token;
  std::uint64_t generation = 0;

  explicit Engine(std::optional<std::string> file = std::nullopt) {
    if (file) files.files[kStorePath] = *file;
    auto loaded = load_store(kFolder, files, clock, random);
    if (!loaded.tracker) throw std::runtime_error(loaded.error);
    tracker = std::move(loaded.tracker);
  }

  TrackerState& state() { return tracker->state(); }
  Account& account(const std::string& owner = kOwner) { return state().accounts.at(owner); }

  CommandOutcome call(std::string_view name,
                      const nlohmann::json& args = nlohmann::json::object()) {
    return dispatch_command(*tracker, name, args);
  }
  nlohmann::ordered_json ok(std::string_view name,
                            const nlohmann::json& args = nlohmann::json::object()) {
    auto out = call(name, args);
    EXPECT_TRUE(out.ok) << name << ": " << out.value.dump();
    return out.value;
  }
  std::string rejected(std::string_view name,
                       const nlohmann::json& args = nlohmann::json::object()) {
    auto out = call(name, args);
    EXPECT_FALSE(out.ok) << name << " was accepted: " << out.value.dump();
    return out.value.is_string() ? out.value.get<std::string>() : out.value.dump();
  }

  void begin() { token = ok("begin_capture_context").get<std::string>(); }
  CommandOutcome set_owner(const nlohmann::json& owner) {
    return call("set_capture_owner",
                {{"ownerId", owner}, {"generation", ++generation}, {"contextToken", token}});
  }
  // Bound owner, onboarding done, `apps` allowed.
  void bind(const std::string& owner = kOwner, std::initializer_list<const char*> apps = {"Word"}) {
    begin();
    ASSERT_TRUE(set_owner(owner).ok);
    ok("complete_onboarding", {{"ownerId", owner}});
    for (const char* app : apps) {
      ok("set_app_ignored", {{"appName", app}, {"ignored", false}, {"ownerId", owner}});
    }
  }

  std::string saved_file() { return files.files.at(kStorePath); }
  DiskData saved_data() {
    auto parsed = parse_disk_data(saved_file());
    if (!parsed.data) throw std::runtime_error(parsed.error);
    return *parsed.data;
  }
};

}  // namespace corvantis::activity::fakes
