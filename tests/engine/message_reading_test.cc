// The reading that passes over runs of body lines gives what a reader that
// steps through every line gives: every record, every thread and its age,
// every console byte, and the same allocation points in the same order; and
// a failed read anywhere fails the file's reading.
#include "engine/message_reading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine_test_util.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "support/dates.h"

namespace {

// Messages of every kind that ends or damages one, in pieces to draw from.
std::string corpus(uint32_t seed, size_t size) {
  const std::vector<std::string> headers = {
      "#: 1%d S1/General",      "#: 2%d (P) S2/Private [***]", "#: 3%d S3/Held H[***]",
      "#: 4%d S4/Asked [*D*]",  "#: 5%d S0/EasyPlex",          "#: 6%d S0/Forum Announcements",
      "#: 7%d no section here", "#: 8%d S5 without a name",    "#: 9%d S1/" + std::string(200, 'n'),
  };
  const std::vector<std::string> dates = {
      "    12-Jan-91  14:33:21",
      "    28-Mar-93  02:30:00",
      "    31-Oct-93  02:30:00",
      "    31-Feb-95  10:00:00",
      "    01-Jan-75  10:00:00",
      "    12-Jan-91  25:61:00",
      "    12-Jan",
      "no date line",
      "    07-Jul-02  08:09:10",
  };
  const std::vector<std::string> subjects = {"Sb: Cables", "Sb: #12-Cables", "Sb: #1-#2-cables",
                                             "Subject missing", "Sb: " + std::string(190, 's')};
  const std::vector<std::string> body = {"Some body text.",
                                         "",
                                         "\r",
                                         "lone\rCR inside",
                                         std::string("a NUL\0 inside", 13),
                                         "text with #: 12 S1/x inside",
                                         "* Reply: 12",
                                         "There are 2 Replies.",
                                         "There is 1 Reply.",
                                         "\xFF",
                                         "T is for text",
                                         std::string(159, 'x') + "#: 55 S1/After a piece",
                                         std::string(400, 'd'),
                                         std::string(158, 'b') + "\r",
                                         std::string(200, '\r') + "#: 9 S1/x",
                                         "trailing blanks   "};
  const char* ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r\r\n"};
  uint32_t rng = seed;
  auto next = [&rng](size_t n) {
    rng = rng * 1103515245u + 12345u;
    return static_cast<size_t>((rng >> 8) % n);
  };
  std::string text;
  while (text.size() < size) {
    char header[300];
    snprintf(header, sizeof header, headers[next(headers.size())].c_str(),
             static_cast<int>(next(50)));
    std::vector<std::string> lines = {header, dates[next(4) == 0 ? next(dates.size()) : 0],
                                      subjects[next(3) == 0 ? next(subjects.size()) : 0],
                                      "Fm: A Sender 111,1", "To: Somebody 12345,678 (X)"};
    for (size_t n = next(8); n > 0; --n) lines.push_back(body[next(body.size())]);
    for (const std::string& line : lines) text += line + ends[next(5)];
  }
  if (next(2)) text.resize(text.size() - 1 - next(3));  // no line end, or a CR last
  return text;
}

struct Reading {
  int status = 0;
  EngineState st;
  std::string console;
  int64_t later_date = 0;  // a time that occurs twice, converted after the reading
};

// Lines shown one step at a time: no run of lines is passed over.
void ignore_step(void*, const EngineState&, const LineStep&) {}

void read_with(Reading& r, const OptionSet& options, bool every_line) {
  r.st.options = &options;
  r.st.user_id = "12345,678";
  ASSERT_EQ(parse_header_date("20-Jan-91  14:33:21", &r.st.now), nullptr);
  console_capture_begin();
  HostInput* file = host_open_input("C:\\TEST.MSG");
  ASSERT_NE(file, nullptr);
  const LineObserver stepper{ignore_step, nullptr};
  r.status = read_message_file(r.st, file, "C:\\TEST.MSG", every_line ? &stepper : nullptr);
  host_close(file);
  r.console = console_capture_end();
  parse_header_date("31-Oct-93  02:30:00", &r.later_date);
}

void expect_same(const Reading& a, const Reading& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.console, b.console);
  ASSERT_EQ(a.st.messages.size(), b.st.messages.size());
  for (size_t i = 0; i < a.st.messages.size(); ++i) {
    const MessageEntry &x = a.st.messages[i], &y = b.st.messages[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(x.number, y.number);
    EXPECT_EQ(x.parent_number, y.parent_number);
    EXPECT_EQ(x.sequence, y.sequence);
    EXPECT_EQ(x.thread, y.thread);
    EXPECT_EQ(x.offset, y.offset);
    EXPECT_EQ(x.length, y.length);
    EXPECT_EQ(x.age, y.age);
    // The writer's hints (plain_length, may_hold_nul, may_hold_mark) are
    // what each way of reading could see, and differ.
    EXPECT_EQ(x.mark, y.mark);
    EXPECT_EQ(x.not_in_section, y.not_in_section);
    EXPECT_EQ(x.from_user, y.from_user);
    EXPECT_EQ(x.to_user, y.to_user);
    EXPECT_EQ(x.receipt, y.receipt);
    EXPECT_EQ(x.is_private, y.is_private);
  }
  ASSERT_EQ(a.st.threads.size(), b.st.threads.size());
  for (size_t i = 0; i < a.st.threads.size(); ++i) {
    const ThreadEntry &x = a.st.threads[i], &y = b.st.threads[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(x.ordinal, y.ordinal);
    EXPECT_EQ(x.section, y.section);
    EXPECT_STREQ(x.subject, y.subject);
    EXPECT_EQ(x.oldest_age, y.oldest_age);
    EXPECT_EQ(x.newest_age, y.newest_age);
  }
  EXPECT_EQ(a.st.thread_lookup, b.st.thread_lookup);
  ASSERT_EQ(a.st.unindexed.size(), b.st.unindexed.size());
  for (size_t i = 0; i < a.st.unindexed.size(); ++i) {
    EXPECT_EQ(a.st.unindexed[i].number, b.st.unindexed[i].number) << i;
    EXPECT_EQ(a.st.unindexed[i].offset, b.st.unindexed[i].offset) << i;
    EXPECT_EQ(a.st.unindexed[i].length, b.st.unindexed[i].length) << i;
  }
  EXPECT_EQ(a.st.totals.errors, b.st.totals.errors);
  EXPECT_EQ(a.later_date, b.later_date);
  // After a fatal error the file's state goes no further than its report.
  if (a.status == 0) {
    EXPECT_EQ(a.st.unindexed_open, b.st.unindexed_open);
    EXPECT_EQ(a.st.after_separator, b.st.after_separator);
    EXPECT_EQ(a.st.detect_duplicates, b.st.detect_duplicates);
    EXPECT_EQ(a.st.reader.number, b.st.reader.number);
    EXPECT_EQ(a.st.reader.offset, b.st.reader.offset);
    EXPECT_EQ(a.st.reader.length, b.st.reader.length);
    EXPECT_STREQ(a.st.reader.subject, b.st.reader.subject);
  }
}

class MessageReading : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz = tz != nullptr;
    if (had_tz) old_tz = tz;
    // Clocks that change, so that some dates only mktime can convert.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  }
  void TearDown() override {
    fault_clear();
    if (had_tz)
      setenv("TZ", old_tz.c_str(), 1);
    else
      unsetenv("TZ");
  }

  ScratchDir dir;
  DriveC drive{dir.path};
  OptionSet options;
  bool had_tz = false;
  std::string old_tz;
};

// Files from a few messages to several blocks of the reading.
TEST_F(MessageReading, PassingOverRunsGivesWhatEveryLineGives) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    options.reset_message_mark = seed % 3 == 0;
    write_file(dir.file("TEST.MSG"), corpus(seed, seed < 4 ? 300 * seed : 400000));
    Reading stepped, passed;
    read_with(stepped, options, true);
    read_with(passed, options, false);
    expect_same(stepped, passed);
  }
}

// Every allocation point the reader counts is met in the same order: the n-th
// failing gives the same report, at the same place, and the same records.
TEST_F(MessageReading, AllocationsFailAlike) {
  write_file(dir.file("TEST.MSG"), corpus(7, 20000));
  int failed = 0;
  for (const char* point : {"Message", "Thread"}) {
    for (int nth = 1; nth <= (point[0] == 'M' ? 40 : 7); nth += point[0] == 'M' ? 3 : 1) {
      SCOPED_TRACE(testing::Message() << point << " " << nth);
      Reading stepped, passed;
      fault_arm_alloc(point, nth);
      read_with(stepped, options, true);
      fault_clear();
      fault_arm_alloc(point, nth);
      read_with(passed, options, false);
      fault_clear();
      failed += passed.status;
      expect_same(stepped, passed);
    }
  }
  EXPECT_EQ(failed, 14 + 7);  // every one of them met
}

// A read that fails anywhere fails the file's reading: reported once, and
// never taken for its end.
TEST_F(MessageReading, AFailedReadFailsTheReading) {
  write_file(dir.file("TEST.MSG"), corpus(9, 400000));
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    Reading r;
    fault_arm(Fault::Read, nth);
    read_with(r, options, false);
    fault_clear();
    EXPECT_EQ(r.status, 1);
    const std::string report = "Unable to read Message file C:\\TEST.MSG";
    const size_t at = r.console.find(report);
    EXPECT_NE(at, std::string::npos) << r.console;
    EXPECT_EQ(r.console.find(report, at + 1), std::string::npos) << r.console;
  }
}

}  // namespace
