/*
 * Checks parse_header_date and format_date_time against times built with mktime. Both sides work
 * in local time, so the fixture pins the zone to Europe/Berlin, which has summer and winter time.
 * The parser returns nullptr on success and otherwise the name of the element it stopped at, and
 * formatted times are parsed back to show that the two agree.
 */
#include "support/dates.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "test_support.h"

namespace {

// struct tm counts years from 1900 and months from 0. The -1 in tm_isdst makes mktime work out
// whether summer time applies on that day.
int64_t local(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

class Dates : public ::testing::Test {
 protected:
  // Set while the fixture is constructed, before SetUp runs, so the tzset there already reads this
  // zone.
  EnvVar tz{"TZ", "Europe/Berlin"};
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
};

// Years below 80 belong to 2000 and 80 to 99 to 1900, so 79 gives 2079; three digits count from
// 1900, so 105 gives 2005. A one-digit minute ends the time: 14:3:21 reads as 14:03:00.
TEST_F(Dates, ParsesHeaderDates) {
  struct Case {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"12-Jan-91  14:33:21", local(1991, 1, 12, 14, 33, 21)},
      {"5-Feb-90 9:07", local(1990, 2, 5, 9, 7, 0)},
      {"12-Jan-91 14:3:21", local(1991, 1, 12, 14, 3, 0)},
      {"12-feb-91 10:00", local(1991, 1, 12, 10, 0, 0)},
      {"01-Mar-100  00:00:00", local(2000, 3, 1, 0, 0, 0)},
      {"10-Dec-05  08:00:00", local(2005, 12, 10, 8, 0, 0)},
      {"1-Jan-00 0:00", local(2000, 1, 1, 0, 0, 0)},
      {"31-Dec-79 23:59:59", local(2079, 12, 31, 23, 59, 59)},
      {"1-Jan-80 10:00", local(1980, 1, 1, 10, 0, 0)},
      {"7-Jul-5 10:00", local(2005, 7, 7, 10, 0, 0)},
      {"7-Jul-105 10:00", local(2005, 7, 7, 10, 0, 0)},
      {"7-Jul-124 10:00", local(2024, 7, 7, 10, 0, 0)},
      {"31-Jun-91 10:00", local(1991, 7, 1, 10, 0, 0)},  // carried like mktime
  };
  for (const Case& c : cases) {
    int64_t t = 0;
    EXPECT_EQ(parse_header_date(c.text, &t), nullptr) << c.text;
    EXPECT_EQ(t, c.expected) << c.text;
  }
}

TEST_F(Dates, NamesTheMissingElement) {
  struct Case {
    const char* text;
    const char* missing;
  } cases[] = {
      {"12 Jan 91 10:00", "Month"},
      {"12-Janu-91 10:00", "Year"},
      {"12-Jan-91", "Time"},
      {"12-Jan-91 1000", "Minute"},
      {"12-Jan-079 10:00", "Date/Time"},
      {"12-Jan-- 10:00", "Date/Time"},
      {"12-Jan--5 10:00", "Date/Time"},
      {"12-Ja", "Year"},
  };
  for (const Case& c : cases) {
    int64_t t = 42;
    const char* r = parse_header_date(c.text, &t);
    ASSERT_NE(r, nullptr) << c.text;
    EXPECT_STREQ(r, c.missing) << c.text;
    EXPECT_EQ(t, 42) << "time must be left alone on failure";
  }
}

TEST_F(Dates, FormatsAndParsesBackInSummerAndWinter) {
  char buf[24];
  format_date_time(local(1991, 1, 5, 14, 3, 9), buf);
  EXPECT_STREQ(buf, "05-Jan-91  14:03:09");
  format_date_time(local(2000, 3, 1, 0, 0, 0), buf);
  EXPECT_STREQ(buf, "01-Mar-100  00:00:00");
  // July lies in summer time and December does not, so a fixed offset from UTC would fail for one
  // of them.
  for (int64_t t : {local(2024, 7, 14, 23, 59, 58), local(2024, 12, 24, 6, 0, 1)}) {
    format_date_time(t, buf);
    int64_t back = 0;
    ASSERT_EQ(parse_header_date(buf, &back), nullptr) << buf;
    EXPECT_EQ(back, t) << buf;
  }
}

}  // namespace
