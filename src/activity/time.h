#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis::activity {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC: seconds always, then 0, 3, 6 or 9 fraction digits (the fewest that keep
// the value exact), then "Z".
std::string format_utc(UtcTime t);
void append_utc(std::string& out, UtcTime t);

// Any RFC 3339 date-time with an offset ("Z" or ±HH:MM), converted to UTC. None when the text
// is not one or the instant is outside what UtcTime can hold.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// Calendar date of `t` at the fixed offset UTC−05:00 (no daylight saving), as YYYY-MM-DD.
std::string work_date_for(UtcTime t);

// Whole seconds from `from` to `to`, truncated toward zero.
std::int64_t whole_seconds_between(UtcTime from, UtcTime to);

}  // namespace corvantis::activity
