#include <gtest/gtest.h>

#include <set>

#include "activity/time.h"
#include "activity/uuid.h"
#include "fakes.h"

namespace corvantis::activity {
namespace time_uuid_test {

using namespace std::chrono;
using fakes::at;

TEST(Time, FormatsWithTheFewestExactFractionDigits) {
  const UtcTime base = at("2024-03-05T07:08:09Z");
  const struct {
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {0ns, "2024-03-05T07:08:09Z"},
      {120ms, "2024-03-05T07:08:09.120Z"},
      {123456us, "2024-03-05T07:08:09.123456Z"},
      {100us, "2024-03-05T07:08:09.000100Z"},
      {123456789ns, "2024-03-05T07:08:09.123456789Z"},
      {1ns, "2024-03-05T07:08:09.000000001Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc(base + c.extra), c.text);
  EXPECT_EQ(format_utc(UtcTime{} - 1ns), "1969-12-31T23:59:59.999999999Z");
}

TEST(Time, ParsesAnyOffsetToUtc) {
  const struct {
    const char* in;
    const char* utc;
  } cases[] = {
      {"2024-03-05T07:08:09Z", "2024-03-05T07:08:09Z"},
      {"2024-03-05t07:08:09z", "2024-03-05T07:08:09Z"},
      {"2024-03-05T07:08:09+02:00", "2024-03-05T05:08:09Z"},
      {"2024-03-05T21:30:00-05:00", "2024-03-06T02:30:00Z"},
      {"2024-03-05T07:08:09.5+00:00", "2024-03-05T07:08:09.500Z"},
      {"2024-03-05T07:08:09.1234567891234Z", "2024-03-05T07:08:09.123456789Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"0001-01-01T00:59:00+00:59", "0001-01-01T00:00:00Z"},
      {"1677-09-21T00:12:43Z", "1677-09-21T00:12:43Z"},
      {"2262-04-11T23:47:17Z", "2262-04-11T23:47:17Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:59+00:01", "9999-12-31T23:58:59Z"},
  };
  for (const auto& c : cases) {
    const auto t = parse_rfc3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(format_utc(*t), c.utc) << c.in;
  }
  for (const char* bad :
       {"", "2024-03-05", "2024-03-05T07:08:09", "2024-13-05T07:08:09Z", "2023-02-29T00:00:00Z",
        "2024-03-05T24:00:00Z", "2024-03-05T07:08:09.Z", "2024-03-05T07:08:09Zx",
        "2024-03-05T07:08:09+0200", "2024-03-05X07:08:09Z",
        // Instants that UTC text cannot hold in four year digits.
        "0000-12-31T23:59:59Z", "0001-01-01T00:00:00+00:01", "9999-12-31T23:59:59-00:01",
        " 2024-03-05T07:08:09Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(Time, WorkDateIsTakenAtUtcMinusFive) {
  EXPECT_EQ(work_date_for(at("2024-05-02T04:59:59.999Z")), "2024-05-01");
  EXPECT_EQ(work_date_for(at("2024-05-02T05:00:00Z")), "2024-05-02");
  EXPECT_EQ(work_date_for(at("2024-01-01T03:00:00Z")), "2023-12-31");
  EXPECT_EQ(work_date_for(at("0001-01-01T04:59:59Z")), "0000-12-31");
  EXPECT_EQ(work_date_for(at("1677-09-21T00:12:44Z")), "1677-09-20");
  EXPECT_EQ(work_date_for(at("9999-12-31T23:59:59.999999999Z")), "9999-12-31");
}

TEST(Time, DifferencesAcrossTheWholeRangeDoNotOverflow) {
  const UtcTime first = at("0001-01-01T00:00:00Z");
  const UtcTime last = at("9999-12-31T23:59:59Z");
  EXPECT_EQ(whole_seconds_between(first, last), 315537897599);
  EXPECT_EQ(whole_seconds_between(last, first), -315537897599);
  EXPECT_LT(first, at("1677-09-21T00:12:43Z"));
  EXPECT_GT(last, at("2262-04-11T23:47:17Z"));
}

TEST(Uuid, AcceptsTheFourTextualForms) {
  for (const char* ok :
       {"6f1c2d3e4a5b4c6d8e7f901234567890", "6F1C2D3E-4A5B-4C6D-8E7F-901234567890",
        "6f1c2d3e-4a5b-4c6d-8e7f-901234567890", "{6f1c2d3e-4a5b-4c6d-8e7f-901234567890}",
        "urn:uuid:6f1c2d3e-4a5b-4c6d-8e7f-901234567890"}) {
    EXPECT_TRUE(is_uuid_text(ok)) << ok;
  }
  for (const char* bad :
       {"", "abc", "6f1c2d3e4a5b4c6d8e7f90123456789", "6f1c2d3e-4a5b-4c6d-8e7f-90123456789g",
        "6f1c2d3e4-a5b-4c6d-8e7f-901234567890", "{6f1c2d3e-4a5b-4c6d-8e7f-901234567890",
        "(6f1c2d3e-4a5b-4c6d-8e7f-901234567890)", "urn:uid:6f1c2d3e-4a5b-4c6d-8e7f-901234567890",
        "urn:uuid:6f1c2d3e4a5b4c6d8e7f901234567890", " 6f1c2d3e-4a5b-4c6d-8e7f-90123456789"}) {
    EXPECT_FALSE(is_uuid_text(bad)) << bad;
  }
}

TEST(Uuid, NewIdsAreVersionFourLowerCaseAndDistinct) {
  fakes::SeqRandom random;
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_uuid_v4(random);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(is_uuid_text(id));
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace time_uuid_test
}  // namespace corvantis::activity
