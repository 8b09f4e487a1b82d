#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvantis::activity {

// Nanoseconds since 1970 in a 128-bit count. A 64-bit count ends in 1677 and 2262; this one holds
// every instant of the years 0001–9999 that the store can contain, and any sum or difference of
// them (a work date's offset, a gap between ticks, a duration), with room to spare.
using TimeCount = __int128;
using UtcDuration = std::chrono::duration<TimeCount, std::nano>;
using UtcTime = std::chrono::time_point<std::chrono::system_clock, UtcDuration>;

// The instants RFC 3339 text in UTC can write with four year digits.
constexpr UtcTime earliest_utc_time() {  // 0001-01-01T00:00:00Z
  using namespace std::chrono;
  return UtcTime{sys_days{year{1} / January / 1}};
}
constexpr UtcTime latest_utc_time() {  // 9999-12-31T23:59:59.999999999Z
  using namespace std::chrono;
  return UtcTime{sys_days{year{10000} / January / 1}} - UtcDuration{1};
}

// RFC 3339 in UTC: seconds always, then 0, 3, 6 or 9 fraction digits (the fewest that keep
// the value exact), then "Z".
std::string format_utc(UtcTime t);
void append_utc(std::string& out, UtcTime t);

// Any RFC 3339 date-time with an offset ("Z" or ±HH:MM), converted to UTC. None when the text
// is not one, or when the instant in UTC falls outside the years 0001–9999 (it could not be
// written back).
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// Calendar date of `t` at the fixed offset UTC−05:00 (no daylight saving), as YYYY-MM-DD.
std::string work_date_for(UtcTime t);

// Whether `text` is a calendar date YYYY-MM-DD of the years 0000 to 9999 (the work date of a
// session started on 1 January of the year 1 falls in the year 0).
bool is_calendar_date(std::string_view text);

// Whole seconds from `from` to `to`, truncated toward zero.
std::int64_t whole_seconds_between(UtcTime from, UtcTime to);

}  // namespace corvantis::activity
