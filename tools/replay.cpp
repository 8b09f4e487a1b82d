// corvantis-replay STORE_PATH < script.jsonl
//
// Runs the capture engine's command table and sampling step against a store file, with time and
// windows taken from the script. One JSON line out for every line in:
//   {"call": NAME, "args": {...}}                          -> {"ok": RESULT} | {"err": TEXT}
//   {"tick": {"now": RFC3339, "window": {...}|null, "idle": SECONDS|null}} -> {"changed": BOOL}
//   {"fail_saves": BOOL}                                   -> {"ok": null}
// A store that fails to load prints {"load_error": TEXT} and exits with status 1.

#include <cmath>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "activity/commands.h"
#include "activity/sampling.h"
#include "activity/store.h"
#ifdef _WIN32
#include "platform/windows/durable_file.h"
#include "platform/windows/system.h"
using PlatformFile = corvantis::platform::WindowsDurableFile;
#else
#include "platform/linux/durable_file.h"
#include "platform/linux/system.h"
using PlatformFile = corvantis::platform::LinuxDurableFile;
#endif

namespace {

using corvantis::activity::ForegroundWindow;
using corvantis::activity::UtcTime;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Saves fail at the folder step while switched on, before anything is written.
class FaultyFile final : public corvantis::activity::DurableFile {
 public:
  explicit FaultyFile(corvantis::activity::DurableFile& inner) : inner_(inner) {}
  bool fail = false;

  corvantis::activity::FileRead read_all(const std::filesystem::path& path) override {
    return inner_.read_all(path);
  }
  std::optional<std::string> create_directories(const std::filesystem::path& path) override {
    if (fail) return std::string("fallo simulado al crear la carpeta");
    return inner_.create_directories(path);
  }
  std::optional<std::string> write_replace(const std::filesystem::path& tmp,
                                           const std::filesystem::path& target,
                                           std::string_view bytes) override {
    return inner_.write_replace(tmp, target, bytes);
  }

 private:
  corvantis::activity::DurableFile& inner_;
};

// Script time: the `now` of the latest tick, so save intervals follow the script rather than the
// machine's clock.
class ScriptClock final : public corvantis::activity::Clock {
 public:
  std::optional<UtcTime> script_now;
  UtcTime now() override { return script_now ? *script_now : system_.now(); }

 private:
  corvantis::platform::SystemClock system_;
};

std::string dump(const ojson& v) {
  return v.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string error_line(const std::string& text) {
  return dump(ojson{{"err", text}});
}

std::string run_tick(corvantis::activity::ActivityTracker& tracker, ScriptClock& clock,
                     const json& tick) {
  if (!tick.is_object()) return error_line("`tick` must be an object");
  const auto now_it = tick.find("now");
  if (now_it == tick.end() || !now_it->is_string()) {
    return error_line("`tick.now` must be an RFC 3339 date-time text");
  }
  const auto now = corvantis::activity::parse_rfc3339(now_it->get<std::string>());
  if (!now)
    return error_line("`tick.now` is not an RFC 3339 date-time: " + now_it->get<std::string>());

  std::optional<ForegroundWindow> window;
  if (const auto w = tick.find("window"); w != tick.end() && !w->is_null()) {
    const auto app = w->is_object() ? w->find("app_name") : w->end();
    const auto title = w->is_object() ? w->find("title") : w->end();
    if (!w->is_object() || app == w->end() || !app->is_string() || title == w->end() ||
        !title->is_string()) {
      return error_line("`tick.window` must be null or {\"app_name\": text, \"title\": text}");
    }
    window = ForegroundWindow{app->get<std::string>(), title->get<std::string>()};
  }

  std::optional<double> idle;
  if (const auto i = tick.find("idle"); i != tick.end() && !i->is_null()) {
    if (!i->is_number()) return error_line("`tick.idle` must be a number of seconds or null");
    idle = i->get<double>();
  }

  clock.script_now = *now;
  const bool changed = corvantis::activity::run_sample(tracker, std::move(window), *now, idle);
  return dump(ojson{{"changed", changed}});
}

std::string run_call(corvantis::activity::ActivityTracker& tracker, const json& input) {
  const auto name = input.find("call");
  if (!name->is_string()) return error_line("`call` must be a command name text");
  static const json kNoArgs = json::object();
  const auto args = input.find("args");
  const auto outcome = corvantis::activity::dispatch_command(
      tracker, name->get_ref<const std::string&>(), args == input.end() ? kNoArgs : *args);
  if (outcome.ok) return dump(ojson{{"ok", outcome.value}});
  return dump(ojson{{"err", outcome.value}});
}

std::string run_line(corvantis::activity::ActivityTracker& tracker, FaultyFile& files,
                     ScriptClock& clock, const std::string& line) {
  json input;
  try {
    input = json::parse(line);
  } catch (const json::exception& e) {
    return error_line(std::string("malformed line: ") + e.what());
  }
  constexpr const char* kShape =
      "a line must be one object: {\"call\", \"args\"}, {\"tick\"} or {\"fail_saves\"}";
  if (!input.is_object()) return error_line(kShape);
  if (input.contains("call") &&
      (input.size() == 1 || (input.size() == 2 && input.contains("args")))) {
    return run_call(tracker, input);
  }
  if (input.size() != 1) return error_line(kShape);
  if (const auto tick = input.find("tick"); tick != input.end()) {
    return run_tick(tracker, clock, *tick);
  }
  if (const auto fail = input.find("fail_saves"); fail != input.end()) {
    if (!fail->is_boolean()) return error_line("`fail_saves` must be true or false");
    files.fail = fail->get<bool>();
    return dump(ojson{{"ok", nullptr}});
  }
  return error_line(kShape);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvantis-replay STORE_PATH < script.jsonl\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  PlatformFile disk;
  FaultyFile files(disk);
  ScriptClock clock;
  corvantis::platform::SystemRandom random;

  auto loaded = corvantis::activity::load_store_file(argv[1], files, clock, random);
  if (!loaded.tracker) {
    std::cout << dump(ojson{{"load_error", loaded.error}}) << std::endl;
    return 1;
  }
  auto& tracker = *loaded.tracker;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << run_line(tracker, files, clock, line) << std::endl;
  }
  return 0;
}
