// Capture engine costs: one sampling tick, and saving / loading stores of 1k, 20k and 100k
// sessions. Run: build/bench/corvantis_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include "activity/sampling.h"
#include "activity/store.h"
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"

namespace {

using namespace corvantis::activity;
using namespace std::chrono;
namespace fs = std::filesystem;

class DiscardingFiles final : public DurableFile {
 public:
  FileRead read_all(const fs::path&) override { return FileRead::missing(); }
  std::optional<std::string> create_directories(const fs::path&) override { return std::nullopt; }
  ReplaceResult write_replace(const fs::path&, const fs::path&, std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return ReplaceResult::done();
  }
};

class FixedClock final : public Clock {
 public:
  UtcTime t{};
  UtcTime now() override { return t; }
};

const char* const kOwners[] = {"0b6f3a52-6c1e-4f0a-9d7b-3e2a1c5d4f60",
                               "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6"};
const char* const kApps[] = {"Microsoft Word", "Excel", "Acrobat Reader", "Outlook", "Chrome"};

// Sessions shaped like real ones: a few applications, titles of 30–70 bytes, some accents.
DiskData make_store(int sessions) {
  DiskData data;
  const UtcTime start = sys_days{2024y / 1 / 8} + 14h;
  for (int i = 0; i < sessions; ++i) {
    const std::string owner = kOwners[i % 2];
    Account& account = data.accounts[owner];
    const UtcTime began = start + seconds(i * 97) + milliseconds(i % 1000);
    char title[96];
    std::snprintf(title, sizeof title,
                  "Expediente %05d – Contestación de demanda (borrador %d).docx", i, i % 7);
    account.sessions.push_back(FocusSession{
        "3f2a9c1e-7b4d-4e8f-a1c2-" + std::to_string(100000000000 + i), owner, kApps[i % 5], title,
        began, began + seconds(5 + i % 900), work_date_for(began), i % 3 == 0});
  }
  for (auto& [owner, account] : data.accounts) {
    for (const char* app : kApps) account.detected_apps.insert(app);
    account.allowed_apps = {"Microsoft Word", "Excel"};
    account.onboarding_completed = true;
  }
  return data;
}

void BM_TickExtend(benchmark::State& state) {
  DiscardingFiles files;
  FixedClock clock;
  corvantis::platform::SystemRandom random;
  ActivityTracker tracker("/data/activity-v2.json", make_store(1000), files, clock, random);
  {
    std::lock_guard lock(tracker.mutex());
    switch_owner(tracker.state(), std::string(kOwners[0]));
  }
  const ForegroundWindow window{"Microsoft Word",
                                "Expediente 00042 – Contestación de demanda.docx"};
  UtcTime now = sys_days{2024y / 5 / 1} + 15h;
  // Steps of 1 ms keep the ticks within one save interval: this is the extend-only path.
  for (auto _ : state) {
    now += 1ms;
    clock.t = now;
    benchmark::DoNotOptimize(run_sample(tracker, window, now, 0.5));
  }
}
BENCHMARK(BM_TickExtend);

void BM_Serialize(benchmark::State& state) {
  const DiskData data = make_store(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  std::string out;  // reused, as the tracker reuses its save buffer
  for (auto _ : state) {
    out.clear();
    serialize_disk_data_to(out, data.accounts, nullptr);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Serialize)
    ->Arg(1000)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond);

struct TempFolder {
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvantis-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path); }
  fs::path path;
};

// The whole save as a command or tick does it: serialise, create the folder, write the temporary
// file, fsync, rename, fsync the folder.
void BM_SaveWithFlush(benchmark::State& state) {
  TempFolder folder;
  corvantis::platform::LinuxDurableFile files;
  corvantis::platform::SystemClock clock;
  corvantis::platform::SystemRandom random;
  ActivityTracker tracker(folder.path / "store" / "activity-v2.json",
                          make_store(static_cast<int>(state.range(0))), files, clock, random);
  std::lock_guard lock(tracker.mutex());
  for (auto _ : state) {
    if (auto err = save_store(tracker)) {
      state.SkipWithError(err->c_str());
      break;
    }
  }
}
BENCHMARK(BM_SaveWithFlush)
    ->Arg(1000)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Start-up's load: read the file, parse and check every record, build the tracker.
void BM_Load(benchmark::State& state) {
  TempFolder folder;
  corvantis::platform::LinuxDurableFile files;
  corvantis::platform::SystemClock clock;
  corvantis::platform::SystemRandom random;
  const std::string bytes = serialize_disk_data(make_store(static_cast<int>(state.range(0))));
  files.write_replace(folder.path / "activity-v2.tmp", folder.path / "activity-v2.json", bytes);
  for (auto _ : state) {
    auto loaded = load_store(folder.path, files, clock, random);
    if (!loaded.tracker) {
      state.SkipWithError(loaded.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(loaded.tracker.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_Load)
    ->Arg(1000)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
