/*
 * Checks the parsing and formatting of header dates against local time in Europe/Berlin. The
 * fixture puts the zone in place before each test body runs, since both the expected values and
 * the functions under test depend on it. Expected times come from mktime through one helper, so
 * the tables can state calendar dates. Besides fixed tables, one test compares two field readers
 * with each other over generated texts, and another sends times through the formatter and back.
 */
#include "support/dates.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Takes the full year and a month counted from 1. The -1 in tm_isdst leaves it to mktime to decide
// whether summer time applies.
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
  EnvVar tz{"TZ", "Europe/Berlin"};
  // The tz member is constructed before SetUp runs, so tzset already finds the new zone.
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
};

TEST_F(Dates, ParsesHeaderDates) {
  // Two-digit years turn at 80: 79 gives 2079, 80 gives 1980. Three-digit years count from 1900,
  // so 124 is 2024. A lower-case "feb" is read as January, and a one-digit minute, as in 14:3:21,
  // drops the seconds.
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

// The forum's own columns are read by position, everything else by
// landmarks: for every text near that layout (a character changed or the
// text cut at any place) both readings agree, field for field.
TEST_F(Dates, ColumnsAndLandmarksReadTheSameFields) {
  std::vector<std::string> texts;
  for (int month = 0; month < 12; ++month)
    for (const char* year : {"00", "05", "79", "80", "95", "99"})
      texts.push_back(std::string("12-") + std::string(MONTH_NAMES + 3 * month, 3) + "-" + year +
                      "  23:59:07");
  // The base has 21 characters, so positions 0 to 21 each give one cut text and twelve changed
  // ones.
  const std::string base = "  01-Jan-95  00:01:55";
  const char changes[] = {' ', '\t', '-', ':', '0', '5', '9', '+', 'J', 'a', 'x', '\r'};
  for (size_t at = 0; at <= base.size(); ++at) {
    texts.push_back(base.substr(0, at));
    for (char c : changes) {
      // The extra digit makes index 21 valid, so the character right after the seconds is varied
      // too.
      std::string changed = base + "5";
      changed[at] = c;
      texts.push_back(changed);
    }
  }
  for (const std::string& text : texts) {
    // Both start zeroed, so a field that only one reader sets shows up as a difference.
    struct tm fast = {}, slow = {};
    const char* a = parse_header_fields(text.c_str(), &fast);
    const char* b = parse_header_fields_by_landmarks(text.c_str(), &slow);
    ASSERT_EQ(a == nullptr, b == nullptr) << "'" << text << "'";
    if (a != nullptr) {
      EXPECT_STREQ(a, b) << "'" << text << "'";
      continue;
    }
    EXPECT_EQ(fast.tm_mday, slow.tm_mday) << "'" << text << "'";
    EXPECT_EQ(fast.tm_mon, slow.tm_mon) << "'" << text << "'";
    EXPECT_EQ(fast.tm_year, slow.tm_year) << "'" << text << "'";
    EXPECT_EQ(fast.tm_hour, slow.tm_hour) << "'" << text << "'";
    EXPECT_EQ(fast.tm_min, slow.tm_min) << "'" << text << "'";
    EXPECT_EQ(fast.tm_sec, slow.tm_sec) << "'" << text << "'";
    EXPECT_EQ(fast.tm_isdst, slow.tm_isdst) << "'" << text << "'";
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
    // A value no row would yield by accident, to reveal a write on failure.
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
  // One time on each side of the summer time change; 2024 passes through the text as 124.
  for (int64_t t : {local(2024, 7, 14, 23, 59, 58), local(2024, 12, 24, 6, 0, 1)}) {
    format_date_time(t, buf);
    int64_t back = 0;
    ASSERT_EQ(parse_header_date(buf, &back), nullptr) << buf;
    EXPECT_EQ(back, t) << buf;
  }
}

}  // namespace
