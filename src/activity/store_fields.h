#pragma once

// The keys of the store file's records, in the order the writer puts them. The reader and the
// writer both name fields through these tables, so a key is spelled in one place only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvantis::activity {

enum class DiskField : std::uint8_t { accounts };

enum class AccountField : std::uint8_t {
  sessions,
  allowed_apps,
  detected_apps,
  onboarding_completed,
  paused,
  away_periods,  // optional: files written before it was added load without it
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

inline constexpr std::array<std::string_view, 1> kDiskKeys = {"accounts"};
inline constexpr std::array<std::string_view, 6> kAccountKeys = {
    "sessions", "allowed_apps", "detected_apps", "onboarding_completed", "paused", "away_periods"};
inline constexpr std::array<std::string_view, 8> kSessionKeys = {
    "id", "owner_id", "app_name", "window_title", "started_at", "ended_at", "work_date", "synced"};
inline constexpr std::array<std::string_view, 5> kAwayKeys = {"id", "owner_id", "started_at",
                                                              "ended_at", "work_date"};

// Fields a record may lack, as a bit per field; every other field is required.
template <typename Field>
constexpr std::uint32_t optional_fields(Field) {
  return 0;
}
constexpr std::uint32_t optional_fields(AccountField) {
  return 1u << static_cast<unsigned>(AccountField::away_periods);
}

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
