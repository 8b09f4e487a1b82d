#include "away_commands.h"

#include <algorithm>
#include <mutex>

#include "away.h"
#include "store.h"

namespace corvantis::activity {

namespace {
constexpr const char* kUnknownPeriod = "No existe ese periodo de ausencia.";
}  // namespace

nlohmann::ordered_json away_period_to_json(const AwayPeriod& p) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = p.id;
  o["owner_id"] = p.owner_id;
  o["started_at"] = format_utc(p.started_at);
  o["ended_at"] = format_utc(p.ended_at);
  o["work_date"] = p.work_date;
  return o;
}

CommandOutcome get_away_periods(ActivityTracker& tracker, CommandArgs&) {
  std::lock_guard lock(tracker.mutex());
  const TrackerState& st = tracker.state();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  if (!st.current_owner) return CommandOutcome::success(std::move(out));
  const auto it = st.accounts.find(*st.current_owner);
  if (it == st.accounts.end()) return CommandOutcome::success(std::move(out));
  const UtcTime now = tracker.clock().now();
  const auto& periods = it->second.away_periods;
  for (auto p = periods.rbegin(); p != periods.rend(); ++p) {
    if (away_period_current(*p, now)) out.push_back(away_period_to_json(*p));
  }
  return CommandOutcome::success(std::move(out));
}

CommandOutcome dismiss_away_period(ActivityTracker& tracker, CommandArgs& args) {
  const auto id = args.text("id");
  const auto owner = args.text("ownerId");
  if (args.failed()) return args.rejection();

  std::lock_guard lock(tracker.mutex());
  TrackerState& st = tracker.state();
  if (!st.current_owner || *st.current_owner != *owner)
    return CommandOutcome::reject(kOwnerChanged);
  auto& periods = account_for(st, *owner).away_periods;
  const auto it = std::find_if(periods.begin(), periods.end(),
                               [&](const AwayPeriod& p) { return p.id == *id; });
  if (it == periods.end()) return CommandOutcome::reject(kUnknownPeriod);
  AwayPeriod removed = std::move(*it);
  periods.erase(it);
  if (auto err = save_store(tracker)) {
    // Back in start order: the save may have let older periods go meanwhile.
    const auto at = std::upper_bound(
        periods.begin(), periods.end(), removed.started_at,
        [](UtcTime start, const AwayPeriod& other) { return start < other.started_at; });
    periods.insert(at, std::move(removed));
    return CommandOutcome::reject(*err);
  }
  return CommandOutcome::success(nullptr);
}

}  // namespace corvantis::activity
