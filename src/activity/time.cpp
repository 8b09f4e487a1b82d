#include "time.h"

#include <chrono>
#include <cstdint>
#include <limits>

namespace corvantis::activity {

namespace {

using namespace std::chrono;

void put_digits(std::string& out, std::uint64_t value, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

bool read_digits(std::string_view s, std::size_t pos, int width, int& value) {
  if (pos + static_cast<std::size_t>(width) > s.size()) return false;
  int v = 0;
  for (int i = 0; i < width; ++i) {
    char c = s[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

// Whole days since 1970 (rounded down) and the nanoseconds into that day. 128-bit division is a
// slow library call, so instants that fit 64 bits (1677–2262, nearly all of them) avoid it.
struct DaySplit {
  std::int64_t day;
  std::int64_t nanos_in_day;
};

DaySplit split_days(UtcTime t) {
  constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
  const TimeCount count = t.time_since_epoch().count();
  std::int64_t day;
  if (count >= std::numeric_limits<std::int64_t>::min() &&
      count <= std::numeric_limits<std::int64_t>::max()) {
    const auto narrow = static_cast<std::int64_t>(count);
    day = narrow / kNanosPerDay - (narrow % kNanosPerDay < 0 ? 1 : 0);
  } else {
    day = static_cast<std::int64_t>(count / kNanosPerDay - (count % kNanosPerDay < 0 ? 1 : 0));
  }
  return {day, static_cast<std::int64_t>(count - TimeCount{day} * kNanosPerDay)};
}

}  // namespace

void append_utc(std::string& out, UtcTime t) {
  const DaySplit split = split_days(t);
  const year_month_day ymd{sys_days{days{split.day}}};
  const std::int64_t secs = split.nanos_in_day / 1'000'000'000;
  const auto nanos = static_cast<std::uint64_t>(split.nanos_in_day % 1'000'000'000);

  put_digits(out, static_cast<std::uint64_t>(static_cast<int>(ymd.year())), 4);
  out.push_back('-');
  put_digits(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  put_digits(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  put_digits(out, static_cast<std::uint64_t>(secs / 3600), 2);
  out.push_back(':');
  put_digits(out, static_cast<std::uint64_t>(secs / 60 % 60), 2);
  out.push_back(':');
  put_digits(out, static_cast<std::uint64_t>(secs % 60), 2);
  if (nanos != 0) {
    out.push_back('.');
    if (nanos % 1'000'000 == 0) {
      put_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      put_digits(out, nanos / 1'000, 6);
    } else {
      put_digits(out, nanos, 9);
    }
  }
  out.push_back('Z');
}

std::string format_utc(UtcTime t) {
  std::string out;
  out.reserve(30);
  append_utc(out, t);
  return out;
}

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.f+](Z|±HH:MM)
  int y, mo, d, h, mi, sec;
  if (!read_digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !read_digits(s, 5, 2, mo) ||
      s[7] != '-' || !read_digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!read_digits(s, 11, 2, h) || s[13] != ':' || !read_digits(s, 14, 2, mi) || s[16] != ':' ||
      !read_digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    int used = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (used < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++used;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (; used < 9; ++used) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset_minutes = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !read_digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // A leap second (:60) is taken as the first instant of the next minute.
  if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;

  const std::int64_t day_count = sys_days{ymd}.time_since_epoch().count();
  const std::int64_t total_seconds =
      day_count * 86400 + h * 3600 + mi * 60 + sec - std::int64_t{offset_minutes} * 60;
  const UtcTime t{UtcDuration{TimeCount{total_seconds} * 1'000'000'000 + nanos}};
  if (t < earliest_utc_time() || t > latest_utc_time()) return std::nullopt;
  return t;
}

bool is_calendar_date(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  int part = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i == 4 || i == 7) {
      ++part;
      continue;
    }
    if (d[i] < '0' || d[i] > '9') return false;
    parts[part] = parts[part] * 10 + (d[i] - '0');
  }
  const std::chrono::year_month_day day{std::chrono::year{parts[0]},
                                        std::chrono::month(static_cast<unsigned>(parts[1])),
                                        std::chrono::day(static_cast<unsigned>(parts[2]))};
  return day.ok();
}

std::string work_date_for(UtcTime t) {
  const year_month_day ymd{sys_days{days{split_days(t - hours{5}).day}}};
  std::string out;
  out.reserve(10);
  put_digits(out, static_cast<std::uint64_t>(static_cast<int>(ymd.year())), 4);
  out.push_back('-');
  put_digits(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  put_digits(out, static_cast<unsigned>(ymd.day()), 2);
  return out;
}

std::int64_t whole_seconds_between(UtcTime from, UtcTime to) {
  return duration_cast<seconds>(to - from).count();
}

}  // namespace corvantis::activity
