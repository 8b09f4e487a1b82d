#include "store.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_text.h"

namespace corvantis::activity {

// ---------------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------------

namespace {

void append_string_or_throw(std::string& out, std::string_view s) {
  if (const auto bad = append_json_string(out, s)) {
    char msg[80];
    std::snprintf(msg, sizeof msg, "invalid UTF-8 byte at index %zu: 0x%02X", *bad,
                  static_cast<unsigned>(static_cast<unsigned char>(s[*bad])));
    throw std::invalid_argument(msg);
  }
}

void append_session(std::string& out, const FocusSession& s) {
  out.append(R"({"id":)");
  append_string_or_throw(out, s.id);
  out.append(R"(,"owner_id":)");
  append_string_or_throw(out, s.owner_id);
  out.append(R"(,"app_name":)");
  append_string_or_throw(out, s.app_name);
  out.append(R"(,"window_title":)");
  append_string_or_throw(out, s.window_title);
  out.append(R"(,"started_at":")");
  append_utc(out, s.started_at);
  out.append(R"(","ended_at":")");
  append_utc(out, s.ended_at);
  out.append(R"(","work_date":)");
  append_string_or_throw(out, s.work_date);
  out.append(s.synced ? R"(,"synced":true})" : R"(,"synced":false})");
}

void append_set(std::string& out, const std::set<std::string>& set) {
  out.push_back('[');
  bool first = true;
  for (const auto& name : set) {
    if (!first) out.push_back(',');
    first = false;
    append_string_or_throw(out, name);
  }
  out.push_back(']');
}

void append_account(std::string& out, const Account& account, const FocusSession* extra) {
  out.append(R"({"sessions":[)");
  bool first = true;
  for (const auto& s : account.sessions) {
    if (!first) out.push_back(',');
    first = false;
    append_session(out, s);
  }
  if (extra != nullptr) {
    if (!first) out.push_back(',');
    append_session(out, *extra);
  }
  out.append(R"(],"allowed_apps":)");
  append_set(out, account.allowed_apps);
  out.append(R"(,"detected_apps":)");
  append_set(out, account.detected_apps);
  out.append(account.onboarding_completed ? R"(,"onboarding_completed":true)"
                                          : R"(,"onboarding_completed":false)");
  out.append(account.paused ? R"(,"paused":true})" : R"(,"paused":false})");
}

}  // namespace

// Throws std::invalid_argument when a text is not valid UTF-8.
void serialize_disk_data_to(std::string& out, const std::map<std::string, Account>& accounts,
                            const FocusSession* extra) {
  // Sizing the buffer once avoids repeated copies of a many-megabyte text while it grows.
  std::size_t estimate = 32;
  for (const auto& [key, account] : accounts) {
    estimate += key.size() + 128;
    for (const auto& name : account.allowed_apps) estimate += name.size() + 3;
    for (const auto& name : account.detected_apps) estimate += name.size() + 3;
    for (const auto& s : account.sessions) {
      estimate += 200 + s.id.size() + s.owner_id.size() + s.app_name.size() +
                  s.window_title.size() + s.work_date.size();
    }
  }
  out.reserve(out.size() + estimate + (extra ? 512 + extra->window_title.size() : 0));
  out.append(R"({"accounts":{)");
  bool first = true;
  bool extra_written = extra == nullptr;
  static const Account kEmpty{};
  const auto write_entry = [&](const std::string& key, const Account& account,
                               const FocusSession* with) {
    if (!first) out.push_back(',');
    first = false;
    append_string_or_throw(out, key);
    out.push_back(':');
    append_account(out, account, with);
  };
  for (const auto& [key, account] : accounts) {
    if (!extra_written && extra->owner_id < key) {
      write_entry(extra->owner_id, kEmpty, extra);
      extra_written = true;
    }
    const bool here = !extra_written && extra->owner_id == key;
    write_entry(key, account, here ? extra : nullptr);
    extra_written = extra_written || here;
  }
  if (!extra_written) write_entry(extra->owner_id, kEmpty, extra);
  out.append("}}");
}

std::string serialize_disk_data(const DiskData& data, const FocusSession* extra) {
  std::string out;
  serialize_disk_data_to(out, data.accounts, extra);
  return out;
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
  if (auto err = tracker.files().write_replace(tmp, path, bytes)) return fail(*err);

  state.last_save_error.reset();
  state.last_saved_at = tracker.clock().now();
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Reading: a SAX handler that builds the records directly. The parser underneath keeps its own
// explicit stack, so deeply nested input cannot exhaust the call stack, and a key seen twice in
// one object is caught here (a DOM parser would silently keep one of them).
// ---------------------------------------------------------------------------------------------

namespace {

using json = nlohmann::json;

enum class Frame { disk, accounts, account, sessions, session, string_set };

// Fields of each record, in file order.
constexpr std::array<const char*, 1> kDiskFields = {"accounts"};
constexpr std::array<const char*, 5> kAccountFields = {"sessions", "allowed_apps", "detected_apps",
                                                       "onboarding_completed", "paused"};
constexpr std::array<const char*, 8> kSessionFields = {
    "id", "owner_id", "app_name", "window_title", "started_at", "ended_at", "work_date", "synced"};

constexpr int kSkip = -1;

struct Level {
  explicit Level(Frame f) : frame(f) {}
  Frame frame;
  int field = kSkip;       // the field the next value belongs to (objects)
  std::uint32_t seen = 0;  // bit per field already given
  std::string owner;       // accounts: the key being read
  std::set<std::string>* set = nullptr;
};

class StoreReader final : public nlohmann::json_sax<json> {
 public:
  DiskData result;
  std::string error;

  bool null() override { return scalar("null"); }
  bool boolean(bool v) override {
    if (skipping()) return true;
    if (expects_bool()) {
      set_bool(v);
      after_value();
      return true;
    }
    return type_error(v ? "boolean `true`" : "boolean `false`");
  }
  bool number_integer(number_integer_t v) override {
    return scalar("integer `" + std::to_string(v) + "`");
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar("integer `" + std::to_string(v) + "`");
  }
  bool number_float(number_float_t, const string_t& text) override {
    return scalar("floating point `" + text + "`");
  }
  bool binary(binary_t&) override { return scalar("bytes"); }

  bool string(string_t& v) override {
    if (skipping()) return true;
    if (stack_.empty()) return type_error(describe_string(v));
    Level& top = stack_.back();
    if (top.frame == Frame::string_set) {
      top.set->insert(v);
      return true;
    }
    if (top.frame == Frame::session && top.field >= 0 && top.field != 7) {
      // Copied, not moved: the parser keeps its token buffer's capacity for the next text.
      FocusSession& s = current_session();
      switch (top.field) {
        case 0:
          s.id = v;
          break;
        case 1:
          s.owner_id = v;
          break;
        case 2:
          s.app_name = v;
          break;
        case 3:
          s.window_title = v;
          break;
        case 6:
          s.work_date = v;
          break;
        default: {
          const auto t = parse_rfc3339(v);
          if (!t) {
            return fail("invalid value: string " + describe_quoted(v) +
                        ", expected an RFC 3339 date-time");
          }
          (top.field == 4 ? s.started_at : s.ended_at) = *t;
        }
      }
      after_value();
      return true;
    }
    return type_error(describe_string(v));
  }

  bool start_object(std::size_t) override {
    if (skip_open()) return true;
    if (stack_.empty()) {
      stack_.emplace_back(Frame::disk);
      return true;
    }
    Level& top = stack_.back();
    if (top.frame == Frame::disk && top.field == 0) {
      stack_.emplace_back(Frame::accounts);
      return true;
    }
    if (top.frame == Frame::accounts) {
      stack_.emplace_back(Frame::account);
      return true;
    }
    if (top.frame == Frame::sessions) {
      current_account().sessions.emplace_back();
      stack_.emplace_back(Frame::session);
      return true;
    }
    return type_error("map");
  }

  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    Level& top = stack_.back();
    switch (top.frame) {
      case Frame::disk:
        return take_key(top, kDiskFields, k);
      case Frame::account:
        return take_key(top, kAccountFields, k);
      case Frame::session:
        return take_key(top, kSessionFields, k);
      case Frame::accounts: {
        const auto [it, inserted] = result.accounts.try_emplace(k);
        if (!inserted) return fail("duplicate key " + describe_quoted(k));
        account_ = &it->second;
        top.owner = std::move(k);
        top.field = 0;
        return true;
      }
      default:
        return fail("unexpected key");
    }
  }

  bool end_object() override {
    if (skip_close()) return true;
    Level& top = stack_.back();
    switch (top.frame) {
      case Frame::disk:
        if (!check_complete(top, kDiskFields)) return false;
        break;
      case Frame::account:
        if (!check_complete(top, kAccountFields)) return false;
        break;
      case Frame::session:
        if (!check_complete(top, kSessionFields)) return false;
        break;
      default:
        break;
    }
    stack_.pop_back();
    after_value();
    return true;
  }

  bool start_array(std::size_t) override {
    if (skip_open()) return true;
    if (!stack_.empty()) {
      Level& top = stack_.back();
      if (top.frame == Frame::account && top.field == 0) {
        stack_.emplace_back(Frame::sessions);
        return true;
      }
      if (top.frame == Frame::account && (top.field == 1 || top.field == 2)) {
        Level level(Frame::string_set);
        level.set =
            top.field == 1 ? &current_account().allowed_apps : &current_account().detected_apps;
        stack_.push_back(std::move(level));
        return true;
      }
    }
    return type_error("sequence");
  }

  bool end_array() override {
    if (skip_close()) return true;
    stack_.pop_back();
    after_value();
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = ex.what();
    if (!what.empty() && what.front() == '[') {
      const auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    error = std::string(what);
    return false;
  }

 private:
  std::vector<Level> stack_;
  Account* account_ = nullptr;

  // Unknown keys are skipped: their value, whatever its shape, is consumed and dropped.
  int skip_depth_ = 0;         // > 0 while inside such a value
  bool skip_pending_ = false;  // the next value belongs to an unknown key

  // For scalars: true when the value is to be dropped.
  bool skipping() {
    if (skip_depth_ > 0) return true;
    if (skip_pending_) {
      skip_pending_ = false;
      return true;
    }
    return false;
  }
  bool skip_open() {
    if (skip_depth_ == 0 && !skip_pending_) return false;
    skip_pending_ = false;
    ++skip_depth_;
    return true;
  }
  bool skip_close() {
    if (skip_depth_ == 0) return false;
    --skip_depth_;
    return true;
  }

  Account& current_account() { return *account_; }
  FocusSession& current_session() { return account_->sessions.back(); }

  bool expects_bool() const {
    if (stack_.empty()) return false;
    const Level& top = stack_.back();
    return (top.frame == Frame::account && (top.field == 3 || top.field == 4)) ||
           (top.frame == Frame::session && top.field == 7);
  }

  void set_bool(bool v) {
    Level& top = stack_.back();
    if (top.frame == Frame::session) {
      current_session().synced = v;
    } else if (top.field == 3) {
      current_account().onboarding_completed = v;
    } else {
      current_account().paused = v;
    }
  }

  // A scalar where none of ours can be: fine inside a skipped value, an error elsewhere.
  bool scalar(const std::string& description) {
    if (skipping()) return true;
    return type_error(description);
  }

  // Called after any value completed in the current top level.
  void after_value() {
    if (stack_.empty()) return;
    Level& top = stack_.back();
    if (top.frame != Frame::sessions && top.frame != Frame::string_set) top.field = kSkip;
  }

  template <std::size_t N>
  bool take_key(Level& top, const std::array<const char*, N>& fields, const std::string& k) {
    for (std::size_t i = 0; i < N; ++i) {
      if (k == fields[i]) {
        if (top.seen & (1u << i)) return fail("duplicate field `" + k + "`");
        top.seen |= 1u << i;
        top.field = static_cast<int>(i);
        return true;
      }
    }
    top.field = kSkip;
    skip_pending_ = true;
    return true;
  }

  template <std::size_t N>
  bool check_complete(const Level& top, const std::array<const char*, N>& fields) {
    for (std::size_t i = 0; i < N; ++i) {
      if (!(top.seen & (1u << i))) return fail(std::string("missing field `") + fields[i] + "`");
    }
    return true;
  }

  std::string expected() const {
    if (stack_.empty()) return "struct DiskData";
    const Level& top = stack_.back();
    switch (top.frame) {
      case Frame::disk:
        return "a map";
      case Frame::accounts:
        return "struct Account";
      case Frame::account:
        if (top.field == 0) return "a sequence";
        if (top.field == 1 || top.field == 2) return "a sequence";
        return "a boolean";
      case Frame::sessions:
        return "struct FocusSession";
      case Frame::session:
        if (top.field == 7) return "a boolean";
        if (top.field == 4 || top.field == 5) return "an RFC 3339 date-time";
        return "a string";
      case Frame::string_set:
        return "a string";
    }
    return "a value";
  }

  static std::string describe_quoted(const std::string& v) {
    return json(v).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  static std::string describe_string(const std::string& v) {
    return "string " + describe_quoted(v);
  }

  bool type_error(const std::string& found) {
    return fail("invalid type: " + found + ", expected " + expected());
  }

  // Where in the file the fault is, as a path of keys and indexes.
  std::string location() const {
    std::string at;
    for (const Level& level : stack_) {
      switch (level.frame) {
        case Frame::disk:
          if (level.field == 0) at += "accounts";
          break;
        case Frame::accounts:
          if (level.field == 0) at += "." + level.owner;
          break;
        case Frame::account:
          if (level.field >= 0) at += std::string(".") + kAccountFields[level.field];
          break;
        case Frame::sessions:
          at += "[" + std::to_string(account_->sessions.size() - 1) + "]";
          break;
        case Frame::session:
          if (level.field >= 0) at += std::string(".") + kSessionFields[level.field];
          break;
        case Frame::string_set:
          break;
      }
    }
    return at;
  }

  bool fail(const std::string& message) {
    const std::string at = location();
    error = at.empty() ? message : message + " at " + at;
    return false;
  }
};

}  // namespace

ParseOutcome parse_disk_data(std::string_view bytes) {
  StoreReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(bytes.begin(), bytes.end(), &reader, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    reader.error = e.what();
  }
  if (!ok) {
    if (reader.error.empty()) reader.error = "invalid store file";
    return {std::nullopt, std::move(reader.error)};
  }
  return {std::move(reader.result), {}};
}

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

}  // namespace corvantis::activity
