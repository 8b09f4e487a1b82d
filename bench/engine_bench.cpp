// Capture engine costs: one sampling tick, and serialising, saving and loading stores of 1k, 20k,
// 100k and 500k sessions (a year of heavy use is 20–50k). Run: build/bench/corvantis_bench
//
// The store reader is shown beside references run on the same bytes: nlohmann-json's SAX parser
// with a handler that drops every event (the floor for any reader built on it) and, when the
// simdjson package is installed, simdjson's on-demand parser building the same records.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>
#ifdef CORVANTIS_BENCH_SIMDJSON
#include <simdjson.h>
#endif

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

// The reader alone, from bytes in memory, and the references on the same bytes.
void BM_Parse(benchmark::State& state) {
  const std::string bytes = serialize_disk_data(make_store(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto parsed = parse_disk_data(bytes);
    if (!parsed.data) {
      state.SkipWithError(parsed.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed.data->accounts.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_Parse)->Arg(1000)->Arg(20000)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

// Every event accepted and dropped: what nlohmann's SAX parser costs before any record is built.
class DroppingSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

void BM_ParseReferenceNlohmannSaxEventsOnly(benchmark::State& state) {
  const std::string bytes = serialize_disk_data(make_store(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    DroppingSax sax;
    const bool ok = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &sax,
                                              nlohmann::json::input_format_t::json, true);
    if (!ok) {
      state.SkipWithError("nlohmann refused the store");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_ParseReferenceNlohmannSaxEventsOnly)
    ->Arg(1000)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond);

#ifdef CORVANTIS_BENCH_SIMDJSON
// simdjson building the same records with the same duplicate and missing-field checks (without
// positions in its messages). Its DOM parser is used: it picks the machine's SIMD kernels at run
// time, while the on-demand front end is compiled for the build's target (generic x86-64 here,
// so its portable kernel). The padded copy a file read would need is made outside the loop.
void BM_ParseReferenceSimdjson(benchmark::State& state) {
  namespace dom = simdjson::dom;
  const std::string bytes = serialize_disk_data(make_store(static_cast<int>(state.range(0))));
  const simdjson::padded_string padded(bytes);
  dom::parser parser;
  const auto text = [](dom::element v) { return std::string(std::string_view(v)); };
  for (auto _ : state) {
    DiskData data;
    try {
      dom::object root = parser.parse(padded);
      unsigned root_seen = 0;
      for (auto [root_key, root_value] : root) {
        if (root_key != "accounts") continue;
        if (root_seen++) throw std::runtime_error("duplicate field");
        for (auto [owner, account_value] : dom::object(root_value)) {
          auto [it, fresh] = data.accounts.try_emplace(std::string(owner));
          if (!fresh) throw std::runtime_error("duplicate key");
          Account& account = it->second;
          unsigned seen = 0;
          for (auto [key, value] : dom::object(account_value)) {
            unsigned bit = 0;
            if (key == "sessions") {
              bit = 1;
              for (dom::element item : dom::array(value)) {
                FocusSession& s = account.sessions.emplace_back();
                unsigned got = 0;
                for (auto [k, v] : dom::object(item)) {
                  unsigned b = 0;
                  if (k == "id") {
                    b = 1, s.id = text(v);
                  } else if (k == "owner_id") {
                    b = 2, s.owner_id = text(v);
                  } else if (k == "app_name") {
                    b = 4, s.app_name = text(v);
                  } else if (k == "window_title") {
                    b = 8, s.window_title = text(v);
                  } else if (k == "started_at") {
                    b = 16, s.started_at = parse_rfc3339(std::string_view(v)).value();
                  } else if (k == "ended_at") {
                    b = 32, s.ended_at = parse_rfc3339(std::string_view(v)).value();
                  } else if (k == "work_date") {
                    b = 64, s.work_date = text(v);
                  } else if (k == "synced") {
                    b = 128, s.synced = bool(v);
                  }
                  if (got & b) throw std::runtime_error("duplicate field");
                  got |= b;
                }
                if (got != 255) throw std::runtime_error("missing field");
              }
            } else if (key == "allowed_apps" || key == "detected_apps") {
              bit = key == "allowed_apps" ? 2 : 4;
              auto& set = bit == 2 ? account.allowed_apps : account.detected_apps;
              for (dom::element name : dom::array(value)) set.insert(text(name));
            } else if (key == "onboarding_completed") {
              bit = 8, account.onboarding_completed = bool(value);
            } else if (key == "paused") {
              bit = 16, account.paused = bool(value);
            }
            if (seen & bit) throw std::runtime_error("duplicate field");
            seen |= bit;
          }
          if (seen != 31) throw std::runtime_error("missing field");
        }
      }
      if (!root_seen) throw std::runtime_error("missing field");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(data.accounts.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
  state.SetLabel(simdjson::get_active_implementation()->name());
}
BENCHMARK(BM_ParseReferenceSimdjson)
    ->Arg(1000)
    ->Arg(20000)
    ->Arg(100000)
    ->Arg(500000)
    ->Unit(benchmark::kMillisecond);
#endif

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
