#include "replay_lines.h"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "activity/commands.h"
#include "activity/sampling.h"

namespace corvantis::replay {

using activity::ForegroundWindow;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

activity::FileRead FaultyFile::read_all(const std::filesystem::path& path) {
  return inner_.read_all(path);
}

std::optional<std::string> FaultyFile::create_directories(const std::filesystem::path& path) {
  if (fail) return std::string("fallo simulado al crear la carpeta");
  return inner_.create_directories(path);
}

activity::ReplaceResult FaultyFile::write_replace(const std::filesystem::path& tmp,
                                                  const std::filesystem::path& target,
                                                  std::string_view bytes) {
  return inner_.write_replace(tmp, target, bytes);
}

namespace {

std::string dump(const ojson& v) {
  return v.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// A thousand years: beyond it a reading is no clock's, and converting it could overflow.
constexpr double kLongestMonotonicSeconds = 1000.0 * 365 * 24 * 60 * 60;

std::string error_line(const std::string& text) {
  return dump(ojson{{"err", text}});
}

std::string run_tick(activity::ActivityTracker& tracker, ScriptClock& clock, const json& tick) {
  if (!tick.is_object()) return error_line("`tick` must be an object");
  const auto now_it = tick.find("now");
  if (now_it == tick.end() || !now_it->is_string()) {
    return error_line("`tick.now` must be an RFC 3339 date-time text");
  }
  const auto now = activity::parse_rfc3339(now_it->get<std::string>());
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

  // Seconds on a clock that counts sleep and ignores steps of the wall clock, as the platform's
  // `Clock::monotonic` reads it; scripts without it sample as a platform without such a clock.
  std::optional<activity::UtcDuration> monotonic;
  if (const auto m = tick.find("monotonic"); m != tick.end() && !m->is_null()) {
    if (!m->is_number() || !std::isfinite(m->get<double>()) || m->get<double>() < 0 ||
        m->get<double>() > kLongestMonotonicSeconds) {
      return error_line("`tick.monotonic` must be a number of seconds (0 or more) or null");
    }
    monotonic = std::chrono::duration_cast<activity::UtcDuration>(
        std::chrono::duration<double>(m->get<double>()));
  }

  clock.script_now = *now;
  const bool changed = activity::run_sample(tracker, std::move(window), *now, idle, monotonic);
  return dump(ojson{{"changed", changed}});
}

std::string run_call(activity::ActivityTracker& tracker, const json& input) {
  const auto name = input.find("call");
  if (!name->is_string()) return error_line("`call` must be a command name text");
  static const json kNoArgs = json::object();
  const auto args = input.find("args");
  const auto outcome = activity::dispatch_command(tracker, name->get_ref<const std::string&>(),
                                                  args == input.end() ? kNoArgs : *args);
  if (outcome.ok) return dump(ojson{{"ok", outcome.value}});
  return dump(ojson{{"err", outcome.value}});
}

}  // namespace

std::string run_line(activity::ActivityTracker& tracker, FaultyFile& files, ScriptClock& clock,
                     const std::string& line) {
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

std::string load_error_line(const std::string& message) {
  return dump(ojson{{"load_error", message}});
}

}  // namespace corvantis::replay
