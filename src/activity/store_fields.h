#pragma once

// The keys of the store file's records, in the order the writer puts them. The reader and the
// writer both name fields through these tables, so a key is spelled in one place only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvantis::activity {

// A store that holds private words is written as {"format": 3, "accounts_v3": {...}}, any other
// as {"accounts": {...}}. Programs from before private words require `accounts`, so they refuse
// to start on the first form instead of skipping the words, recording private windows and
// dropping the words at their next save; a store without private words stays open to them.
enum class DiskField : std::uint8_t { accounts, format, accounts_v3 };
inline constexpr std::string_view kPrivateWordsFormat = "3";

enum class AccountField : std::uint8_t {
  sessions,
  allowed_apps,
  detected_apps,
  onboarding_completed,
  paused,
  private_titles,  // optional: files written before private words have no such key
  away_periods,    // optional: files written before away time have no such key
};

enum class SessionField : std::uint8_t {
  id,
  owner_id,
  app_name,
  window_title,
  started_at,
  ended_at,
  work_date,
  synced,
};

enum class AwayField : std::uint8_t { id, owner_id, started_at, ended_at, work_date };

inline constexpr std::array<std::string_view, 3> kDiskKeys = {"accounts", "format", "accounts_v3"};
inline constexpr std::array<std::string_view, 7> kAccountKeys = {
    "sessions", "allowed_apps",   "detected_apps", "onboarding_completed",
    "paused",   "private_titles", "away_periods"};

// Fields a file may leave out (bit i stands for field i of the record's key table).
constexpr std::uint32_t optional_fields_of(AccountField) {
  return 1u << static_cast<std::uint32_t>(AccountField::private_titles) |
         1u << static_cast<std::uint32_t>(AccountField::away_periods);
}
template <typename Field>
constexpr std::uint32_t optional_fields_of(Field) {
  return 0;
}
inline constexpr std::array<std::string_view, 8> kSessionKeys = {
    "id", "owner_id", "app_name", "window_title", "started_at", "ended_at", "work_date", "synced"};
inline constexpr std::array<std::string_view, 5> kAwayKeys = {"id", "owner_id", "started_at",
                                                              "ended_at", "work_date"};

// The key table of each record type, chosen by its field enumeration.
constexpr const auto& keys_of(DiskField) {
  return kDiskKeys;
}
constexpr const auto& keys_of(AccountField) {
  return kAccountKeys;
}
constexpr const auto& keys_of(SessionField) {
  return kSessionKeys;
}
constexpr const auto& keys_of(AwayField) {
  return kAwayKeys;
}

template <typename Field>
constexpr std::string_view key_of(Field field) {
  return keys_of(field)[static_cast<std::size_t>(field)];
}

}  // namespace corvantis::activity
