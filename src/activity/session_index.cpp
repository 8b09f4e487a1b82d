#include "session_index.h"

#include <algorithm>

namespace corvantis::activity {

void catch_up(SessionIndex& index, const std::vector<FocusSession>& sessions) {
  const bool removed = index.indexed > sessions.size() ||
                       (index.indexed > 0 && sessions[index.indexed - 1].id != index.last_id);
  if (removed) index = SessionIndex{};
  for (std::size_t i = index.indexed; i < sessions.size(); ++i) {
    const FocusSession& s = sessions[i];
    index.by_date[s.work_date].push_back(i);
    if (!s.synced) index.unsent.push_back(i);
  }
  index.indexed = sessions.size();
  index.last_id = sessions.empty() ? std::string() : sessions.back().id;
}

const std::vector<std::size_t>& unsent_positions(SessionIndex& index,
                                                 const std::vector<FocusSession>& sessions) {
  std::erase_if(index.unsent, [&](std::size_t i) { return sessions[i].synced; });
  return index.unsent;
}

std::vector<std::size_t> positions_between(const SessionIndex& index, std::string_view from,
                                           std::string_view to) {
  std::vector<std::size_t> out;
  if (to < from) return out;
  const auto end = index.by_date.upper_bound(to);
  for (auto it = index.by_date.lower_bound(from); it != end; ++it) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

}  // namespace corvantis::activity
