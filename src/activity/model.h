#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "time.h"

namespace corvantis::activity {

struct FocusSession {
  std::string id;
  std::string owner_id;
  std::string app_name;
  std::string window_title;
  UtcTime started_at{};
  UtcTime ended_at{};
  std::string work_date;
  bool synced = false;

  bool operator==(const FocusSession&) const = default;
};

// A stretch the owner spent away from the computer (idle, or a sampling gap such as sleep).
struct AwayPeriod {
  std::string id;
  std::string owner_id;
  UtcTime started_at{};
  UtcTime ended_at{};
  std::string work_date;

  bool operator==(const AwayPeriod&) const = default;
};

// std::string compares as unsigned bytes, so these containers keep ascending UTF-8 byte order.
struct Account {
  std::vector<FocusSession> sessions;
  std::set<std::string> allowed_apps;
  std::set<std::string> detected_apps;
  bool onboarding_completed = false;
  bool paused = false;
  // Words that keep a window out of capture; ascending, one per folded form.
  std::vector<std::string> private_titles;
  std::vector<AwayPeriod> away_periods;  // oldest first

  bool operator==(const Account&) const = default;
};

struct DiskData {
  std::map<std::string, Account> accounts;

  bool operator==(const DiskData&) const = default;
};

inline constexpr std::size_t kTitleLimit = 500;  // characters (code points)
inline constexpr std::int64_t kMinimumSessionSeconds = 5;

}  // namespace corvantis::activity
