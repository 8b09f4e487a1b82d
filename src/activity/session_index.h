#pragma once

// Where an account's sessions of one work date are, and which of them are still unsent, so that
// the reads of the activity list and of the upload pass cost what they return rather than the
// whole history. The index is derived from `Account::sessions` and never stored.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "model.h"

namespace corvantis::activity {

struct SessionIndex {
  // Positions in `sessions`, ascending, per work date.
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_date;
  // Positions of sessions that were unsent when last looked at, ascending. Sessions only ever go
  // from unsent to sent, so a stale entry is dropped when read.
  std::vector<std::size_t> unsent;
  std::size_t indexed = 0;  // sessions[0, indexed) are in the maps
  std::string last_id;      // id of sessions[indexed - 1], to notice removals
};

// Brings `index` up to date with `sessions`: appended sessions are added; when sessions were
// removed (which the callers also report through `forget`), the index is rebuilt.
void catch_up(SessionIndex& index, const std::vector<FocusSession>& sessions);

// Drops the positions of sessions that have been sent since; returns the unsent positions.
const std::vector<std::size_t>& unsent_positions(SessionIndex& index,
                                                 const std::vector<FocusSession>& sessions);

// Positions of the sessions whose work date lies in [from, to] (text order), descending.
std::vector<std::size_t> positions_between(const SessionIndex& index, std::string_view from,
                                           std::string_view to);

}  // namespace corvantis::activity
