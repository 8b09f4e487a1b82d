#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "json_text.h"
#include "store_fields.h"
#include "store_format.h"

namespace corvantis::activity {

namespace {

void append_string_or_throw(std::string& out, std::string_view s) {
  if (const auto bad = append_json_string(out, s)) {
    char msg[80];
    std::snprintf(msg, sizeof msg, "invalid UTF-8 byte at index %zu: 0x%02X", *bad,
                  static_cast<unsigned>(static_cast<unsigned char>(s[*bad])));
    throw std::invalid_argument(msg);
  }
}

// `"key":` for each field, with a comma in front of all but the record's first, made once at
// compile time so that writing a key is a single append.
struct KeyText {
  std::array<char, 32> text{};
  std::size_t size = 0;
};

template <std::size_t N>
constexpr std::array<KeyText, N> key_texts(const std::array<std::string_view, N>& keys) {
  std::array<KeyText, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    KeyText& k = out[i];
    if (i != 0) k.text[k.size++] = ',';
    k.text[k.size++] = '"';
    for (const char c : keys[i]) k.text[k.size++] = c;
    k.text[k.size++] = '"';
    k.text[k.size++] = ':';
  }
  return out;
}

constexpr auto kDiskKeyTexts = key_texts(kDiskKeys);
constexpr auto kAccountKeyTexts = key_texts(kAccountKeys);
constexpr auto kSessionKeyTexts = key_texts(kSessionKeys);
constexpr auto kAwayKeyTexts = key_texts(kAwayKeys);

constexpr const auto& key_texts_of(DiskField) {
  return kDiskKeyTexts;
}
constexpr const auto& key_texts_of(AccountField) {
  return kAccountKeyTexts;
}
constexpr const auto& key_texts_of(SessionField) {
  return kSessionKeyTexts;
}
constexpr const auto& key_texts_of(AwayField) {
  return kAwayKeyTexts;
}

template <typename Field>
void append_key(std::string& out, Field field) {
  const KeyText& k = key_texts_of(field)[static_cast<std::size_t>(field)];
  out.append(k.text.data(), k.size);
}

void append_time(std::string& out, UtcTime t) {
  if (t < earliest_utc_time() || t > latest_utc_time()) {
    throw std::invalid_argument("date-time outside the years 0001 to 9999");
  }
  out.push_back('"');
  append_utc(out, t);
  out.push_back('"');
}

void append_bool(std::string& out, bool v) {
  out.append(v ? std::string_view("true") : std::string_view("false"));
}

void append_session(std::string& out, const FocusSession& s) {
  using F = SessionField;
  out.push_back('{');
  append_key(out, F::id);
  append_string_or_throw(out, s.id);
  append_key(out, F::owner_id);
  append_string_or_throw(out, s.owner_id);
  append_key(out, F::app_name);
  append_string_or_throw(out, s.app_name);
  append_key(out, F::window_title);
  append_string_or_throw(out, s.window_title);
  append_key(out, F::started_at);
  append_time(out, s.started_at);
  append_key(out, F::ended_at);
  append_time(out, s.ended_at);
  append_key(out, F::work_date);
  append_string_or_throw(out, s.work_date);
  append_key(out, F::synced);
  append_bool(out, s.synced);
  out.push_back('}');
}

void append_away_period(std::string& out, const AwayPeriod& a) {
  using F = AwayField;
  out.push_back('{');
  append_key(out, F::id);
  append_string_or_throw(out, a.id);
  append_key(out, F::owner_id);
  append_string_or_throw(out, a.owner_id);
  append_key(out, F::started_at);
  append_time(out, a.started_at);
  append_key(out, F::ended_at);
  append_time(out, a.ended_at);
  append_key(out, F::work_date);
  append_string_or_throw(out, a.work_date);
  out.push_back('}');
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
  using F = AccountField;
  out.push_back('{');
  append_key(out, F::sessions);
  out.push_back('[');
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
  out.push_back(']');
  append_key(out, F::allowed_apps);
  append_set(out, account.allowed_apps);
  append_key(out, F::detected_apps);
  append_set(out, account.detected_apps);
  append_key(out, F::onboarding_completed);
  append_bool(out, account.onboarding_completed);
  append_key(out, F::paused);
  append_bool(out, account.paused);
  // Left out while empty, so that a store without private words keeps its earlier form.
  if (!account.private_titles.empty()) {
    append_key(out, F::private_titles);
    out.push_back('[');
    bool first_word = true;
    for (const auto& word : account.private_titles) {
      if (!first_word) out.push_back(',');
      first_word = false;
      append_string_or_throw(out, word);
    }
    out.push_back(']');
  }
  // Left out while empty, as above.
  if (!account.away_periods.empty()) {
    append_key(out, F::away_periods);
    out.push_back('[');
    for (std::size_t i = 0; i < account.away_periods.size(); ++i) {
      if (i != 0) out.push_back(',');
      append_away_period(out, account.away_periods[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

}  // namespace

void serialize_disk_data_to(std::string& out, const std::map<std::string, Account>& accounts,
                            const FocusSession* extra) {
  // Sizing the buffer once avoids repeated copies of a many-megabyte text while it grows.
  std::size_t estimate = 32;
  for (const auto& [key, account] : accounts) {
    estimate += key.size() + 128;
    for (const auto& name : account.allowed_apps) estimate += name.size() + 3;
    for (const auto& name : account.detected_apps) estimate += name.size() + 3;
    for (const auto& word : account.private_titles) estimate += word.size() + 3;
    estimate += account.away_periods.size() * 200;
    for (const auto& s : account.sessions) {
      estimate += 200 + s.id.size() + s.owner_id.size() + s.app_name.size() +
                  s.window_title.size() + s.work_date.size();
    }
  }
  out.reserve(out.size() + estimate + (extra ? 512 + extra->window_title.size() : 0));
  const bool private_words = std::any_of(accounts.begin(), accounts.end(), [](const auto& entry) {
    return !entry.second.private_titles.empty();
  });
  out.push_back('{');
  if (private_words) {
    append_string_or_throw(out, key_of(DiskField::format));
    out.push_back(':');
    out.append(kPrivateWordsFormat);
    append_key(out, DiskField::accounts_v3);
  } else {
    append_key(out, DiskField::accounts);
  }
  out.push_back('{');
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

}  // namespace corvantis::activity
