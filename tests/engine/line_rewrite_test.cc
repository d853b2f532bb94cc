#include "engine/line_rewrite.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/writer_fixture.h"
#include "platform/host_files.h"

namespace {

std::string blanks(int n) { return std::string(n, ' '); }

// Runs one line through rewrite_line for the message at `slot` and returns the
// bytes written.
std::string rewrite(WriterFixture& fx, int32_t slot, int line_number, const std::string& line,
                    int thread_top = 0) {
  // The fixture must have C: mapped to fx.dir, because the file is opened by its DOS path and read
  // back by its host path. Tests that call this repeatedly expect only the latest line.
  HostOutput* f = host_open_output("C:\\LINE.TXT", OpenMode::Write);
  LineContext ctx;
  ctx.destination = f;
  ctx.slot = slot;
  ctx.thread_top = thread_top;
  ctx.line_number = line_number;
  std::string buffer = line;
  buffer.push_back('\0');  // room for the end the rewrite stores
  rewrite_line(fx.st, ctx, buffer.data(), static_cast<int>(line.size()), fx.options);
  host_close(f);
  return read_file(fx.dir.file("LINE.TXT"));
}

// The padding is the distance between length and column, with at least one blank. A line of 24
// gets 40 - 24 = 16 blanks, one exactly at the column gets 1, and one already past it gets its
// overshoot: 50 against 48 gives 2, 100 against 42 gives 58.
TEST(PaddingForColumn, FollowsTheStarCRule) {
  struct Case {
    int column, length, blanks;
  } cases[] = {{40, 24, 16}, {48, 48, 1}, {48, 50, 2}, {66, 0, 66}, {42, 41, 1}, {42, 100, 58}};
  for (const Case& c : cases) {
    EXPECT_EQ(padding_for_column(c.column, c.length), c.blanks) << c.column << "/" << c.length;
  }
}

TEST(FormatDecimal, AsPrintfGivesIt) {
  // LONG_MIN is the hard value, since its positive counterpart does not fit a long. The returned
  // length excludes the closing NUL.
  for (long value : {0L, 7L, 9L, 10L, 99L, 100L, 12345L, -1L, -10L, -909L, LONG_MAX, LONG_MIN}) {
    char expected[32];
    char got[32];
    snprintf(expected, sizeof expected, "%ld", value);
    EXPECT_EQ(format_decimal(value, got), static_cast<int>(strlen(expected))) << value;
    EXPECT_STREQ(got, expected);
  }
}

// A target of 0 or the message's own number gives no link and result 0, with the buffer emptied.
// One below the current number gives the up arrow 0x18, one above the down arrow 0x19, and a
// farther one J with the number, so 17 seen from 5 is J17. The flag only puts = in front.
TEST(LinkText, ArrowsForNeighboursJumpsOtherwise) {
  struct Case {
    int32_t target, current;
    bool equals;
    int result;
    const char* text;
  } cases[] = {
      {0, 5, true, 0, ""},      {5, 5, true, 0, ""},
      {4, 5, true, 1, "=\x18"}, {6, 5, true, 1, "=\x19"},
      {17, 5, true, 1, "=J17"}, {17, 5, false, 1, "J17"},
      {4, 5, false, 1, "\x18"}, {1, 0, true, 1, "=\x19"},
      {7, 0, true, 1, "=J7"},   {32767, 1, true, 1, "=J32767"},
  };
  for (const Case& c : cases) {
    char out[16] = "junk";
    EXPECT_EQ(link_text(c.target, c.current, c.equals, out), c.result) << c.target;
    EXPECT_STREQ(out, c.text) << c.target << " from " << c.current;
  }
}

struct HeaderCase {
  const char* name;
  std::string line;
  int disposition;
  int thread_top;
  int16_t thread_mark_style;
  int16_t mark_new_message;
  bool to_user;
  std::string expected;
};

// Marks stand at fixed columns, counted from 0: [*T*] at 40, H at 47 and [***] at 48. For the
// 24-character header held at the top, 16 blanks lead to 40, the mark ends at 45, and 2 more
// blanks lead to H. An old [***], [*T*] or [*X*] in the section text takes everything after it
// along.
TEST(RewriteLine, HeaderMarks) {
  const std::string h24 = "#: 123 S4/Sales Talk/xyz";
  const std::string h48 = "#: 123 S4/Sales" + blanks(32) + "x";
  const HeaderCase cases[] = {
      {"old top and marked marks go",
       "#: 123 S4/Sales [*T*]" + blanks(19) + "[***]@ Message 1 of 3", DISP_WRITTEN, 0, MARK_NONE,
       1, false, "#: 123 S4/Sales\r\n"},
      {"old held mark goes with its H", "#: 123 S4/Sales" + blanks(31) + "H[***] Message 2 of 2",
       DISP_WRITTEN, 0, MARK_NONE, 1, false, "#: 123 S4/Sales\r\n"},
      {"old [*X*] goes", "#: 9 S1/Gen [*X*] junk", DISP_WRITTEN, 0, MARK_NONE, 1, false,
       "#: 9 S1/Gen\r\n"},
      {"held at top with Both", h24 + " ", DISP_HELD, 1, MARK_BOTH, 1, false,
       h24 + blanks(16) + "[*T*]" + blanks(2) + "H[***] Message 3 of 7\r\n"},
      {"top mark only for Top and Both", h24, DISP_WRITTEN, 1, MARK_BETWEEN, 1, false,
       h24 + "\r\n"},
      {"top mark with Top", h24, DISP_WRITTEN, 1, MARK_TOP, 1, false,
       h24 + blanks(16) + "[*T*]\r\n"},
      {"marked on a line of 48", h48, DISP_MARKED, 0, MARK_NONE, 1, false,
       h48 + blanks(1) + "[***] Message 3 of 7\r\n"},
      {"marked without Mark new message", "#: 5 S1/Gen", DISP_MARKED, 0, MARK_NONE, 0, false,
       "#: 5 S1/Gen\r\n"},
      {"held without Mark new message", "#: 5 S1/Gen", DISP_HELD, 0, MARK_NONE, 0, false,
       "#: 5 S1/Gen" + blanks(36) + "H[***] Message 3 of 7\r\n"},
      {"to the user", "#: 5 S1/Gen", DISP_MARKED, 0, MARK_NONE, 1, true,
       "#: 5 S1/Gen" + blanks(37) + "[***]@ Message 3 of 7\r\n"},
      {"delete request kept, marks after it", "#: 5 S1/Gen [*D*]", DISP_MARKED, 0, MARK_NONE, 1,
       false, "#: 5 S1/Gen [*D*]" + blanks(31) + "[***] Message 3 of 7\r\n"},
      {"delete request after old top mark dropped", "#: 5 S1/Gen [*T*] [*D*]", DISP_WRITTEN, 0,
       MARK_NONE, 1, false, "#: 5 S1/Gen\r\n"},
      {"earliest mark wins, whatever its kind", "#: 5 S1/Gen [*X*] kept? [*T*] [***]", DISP_WRITTEN,
       0, MARK_NONE, 1, false, "#: 5 S1/Gen\r\n"},
      {"mark-like text in the number stays", "#: 101[*T*]02 S1/Gen [*T*]", DISP_WRITTEN, 0,
       MARK_NONE, 1, false, "#: 101[*T*]02 S1/Gen\r\n"},
      {"mark-like text before the section stays", "#: 7 [***] S1/Gen", DISP_WRITTEN, 0, MARK_NONE,
       1, false, "#: 7 [***] S1/Gen\r\n"},
      {"a mark right after the slash keeps the slash", "#: 7 S1/[***] Message 1 of 1", DISP_WRITTEN,
       0, MARK_NONE, 1, false, "#: 7 S1/\r\n"},
      {"mark at the very start", "[***] Message 1 of 1", DISP_WRITTEN, 0, MARK_NONE, 1, false,
       "\r\n"},
      {"trailing CR and blanks", "#: 5 S1/Gen  \t\r", DISP_WRITTEN, 0, MARK_NONE, 1, false,
       "#: 5 S1/Gen\r\n"},
  };
  for (const HeaderCase& c : cases) {
    WriterFixture fx;
    MessageEntry& m = fx.add_short(5, -1, c.disposition, 3);
    m.to_user = c.to_user;
    fx.finish();
    // These counts give the same text wherever a number is written: 2 marked and 1 held make
    // message 3, out of 4 + 3 = 7.
    fx.st.writer.marked_written = 2;
    fx.st.writer.held_written = 1;
    fx.st.totals.marked = 4;
    fx.st.totals.held = 3;
    fx.options.thread_mark_style = c.thread_mark_style;
    fx.options.mark_new_message = c.mark_new_message;
    EXPECT_EQ(rewrite(fx, 0, 0, c.line, c.thread_top), c.expected) << c.name;
  }
}

TEST(RewriteLine, HeaderMarkOnFiftyCharacterLine) {
  WriterFixture fx;
  fx.add_short(5, -1, DISP_MARKED, 1);
  fx.finish();
  fx.st.totals.marked = 1;
  fx.st.writer.marked_written = 1;
  const std::string h50 = "#: 5 S1/" + std::string(42, 'a');
  EXPECT_EQ(rewrite(fx, 0, 0, h50), h50 + blanks(2) + "[***] Message 1 of 1\r\n");
}

TEST(RewriteLine, DateAndSubjectLinesKeepForty) {
  WriterFixture fx;
  fx.add_short(5);
  fx.finish();
  const std::string date = "    12-Mar-94  10:11:12";
  const std::string old_links = date + blanks(19) + "Prev=J3    Thread=J1";
  EXPECT_EQ(rewrite(fx, 0, 1, old_links), date + "\r\n");
  const std::string subject = "Sb: #100-Re: a subject that runs on and on past forty";
  EXPECT_EQ(rewrite(fx, 0, 2, subject), "Sb: #100-Re: a subject that runs on and\r\n");
  EXPECT_EQ(rewrite(fx, 0, 2, "Sb: [***] stays [*T*]   \r"), "Sb: [***] stays [*T*]\r\n");
  fx.options.clean_message = 1;
  EXPECT_EQ(rewrite(fx, 0, 2, "Sb: [***] stays [*T*]"), "Sb: [***] stays [*T*]\r\n");
  EXPECT_EQ(rewrite(fx, 0, 1, "    12-Mar-94 [***]"), "    12-Mar-94 [***]\r\n");
}

// Cleaning overwrites the closing bracket of [***], [*T*] and [*START-OF-THREAD*] with %, so the
// text keeps its length but no longer reads as a mark. [*D*] and [*X*] stay as they are.
TEST(RewriteLine, CleanMessageDefusesBodyMarks) {
  WriterFixture fx;
  fx.add_short(5);
  fx.finish();
  const std::string body = "a [***] b [***][*T*] [*START-OF-THREAD*] [*D*] [*X*] H[***]  ";
  fx.options.clean_message = 1;
  EXPECT_EQ(rewrite(fx, 0, 3, body),
            "a [***% b [***%[*T*% [*START-OF-THREAD*% [*D*] [*X*] H[***%\r\n");
  EXPECT_EQ(rewrite(fx, 0, 7, "* [*START-OF-THREAD*]"), "* [*START-OF-THREAD*%\r\n");
  fx.options.clean_message = 0;
  EXPECT_EQ(rewrite(fx, 0, 3, body), body.substr(0, body.size() - 2) + "\r\n");
}

// The date line of the message at slot 0: navigation on. Every line is
// written twice, searching for its targets and with the targets looked up
// for the whole pass beforehand, and both must agree.
struct NavigationFixture : WriterFixture {
  const std::string date = "    12-Mar-94  10:11:12";  // 23 characters
  std::string date_line(int32_t slot = 0) {
    options.navigation = 1;
    const std::string searched = rewrite(*this, slot, 1, date);
    index_message_numbers(st);
    prepare_navigation(st);
    EXPECT_FALSE(st.navigation.empty());
    const std::string prepared = rewrite(*this, slot, 1, date);
    // Both tables are emptied again so that the first rewrite of a further call on this fixture
    // searches once more.
    st.navigation.clear();
    st.message_numbers.clear();
    EXPECT_EQ(searched, prepared);
    return prepared;
  }
};

// The labels stand at columns 42, 53 and 66, counted from 0. Sequence 10 follows the last flagged
// 9, hence the up arrow; the thread's first sequence is 3, and the parent, message 7, has sequence
// 5.
TEST(NavigationLinks, AllThreeLinksAtTheirColumns) {
  NavigationFixture fx;
  fx.add_thread("Gen", 3);
  fx.add_short(7, -1, DISP_WRITTEN, 5);
  fx.add_short(9, 7, DISP_HELD, 10);
  fx.finish();
  fx.st.writer.last_flagged_sequence = 9;
  EXPECT_EQ(fx.date_line(1), fx.date + blanks(19) + "Prev=\x18" + blanks(5) + "Thread=J3" +
                                 blanks(4) + "Parent=J5\r\n");
}

TEST(NavigationLinks, ThreadAloneOnTheThreadsFirstMessage) {
  NavigationFixture fx;
  fx.add_thread("Gen", 4);
  fx.add_short(7, -1, DISP_MARKED, 4);
  fx.finish();
  // No flagged message written before: no "Prev".
  EXPECT_EQ(fx.date_line(), fx.date + blanks(30) + "Thread\r\n");
}

// Prev=J12345 runs from 42 to exactly 53, where Thread would begin, so the minimum of one blank
// moves that label to 54.
TEST(NavigationLinks, FiveDigitLinkPushesTheNextLabel) {
  NavigationFixture fx;
  fx.add_thread("Gen", 20001);
  fx.add_short(7, -1, DISP_MARKED, 20000);
  fx.finish();
  fx.st.writer.last_flagged_sequence = 12345;
  EXPECT_EQ(fx.date_line(), fx.date + blanks(19) + "Prev=J12345" + blanks(1) + "Thread=\x19\r\n");
}

// Seen from sequence 0, the thread's first message and the parent, both 1, are the next neighbour
// and get the down arrow. No Prev appears, although 4 was flagged before.
TEST(NavigationLinks, ArchivedMessageLinksFromSequenceZero) {
  NavigationFixture fx;
  fx.add_thread("Gen", 1);
  fx.add_short(7, -1, DISP_WRITTEN, 1);
  fx.add_short(8, 7, DISP_AGED_BY_THREAD, 0);
  fx.finish();
  fx.st.writer.last_flagged_sequence = 4;
  EXPECT_EQ(fx.date_line(1), fx.date + blanks(30) + "Thread=\x19" + blanks(5) + "Parent=\x19\r\n");
}

// Two of the four copies of message 7 count as parents, the written and the held one. The first
// label ends at 66 + 8 = 74, 8 past the column, so 8 blanks precede the second.
TEST(NavigationLinks, ParentLinkOnlyToWrittenCopies) {
  NavigationFixture fx;
  fx.add_short(7, -1, DISP_AGED_BY_MESSAGE, 0);
  fx.add_short(7, -1, DISP_WRITTEN, 2);
  fx.add_short(7, -1, DISP_DUPLICATE, 0);
  fx.add_short(7, -1, DISP_HELD, 30);
  fx.add_short(9, 7, DISP_WRITTEN, 3);
  fx.finish();
  EXPECT_EQ(fx.date_line(4), fx.date + blanks(30) + "Thread" + blanks(7) + "Parent=\x18" +
                                 blanks(8) + "Parent=J30\r\n");
}

TEST(NavigationLinks, NoParentLinkToACopyNotWritten) {
  for (int disposition : {DISP_AGED_BY_MESSAGE, DISP_DUPLICATE, DISP_DELETED_BY_REQUEST}) {
    SCOPED_TRACE(disposition);
    NavigationFixture fx;
    fx.add_thread("Gen", 3);
    fx.add_short(7, -1, disposition, 2);  // a sequence number it would not have
    fx.add_short(9, 7, DISP_WRITTEN, 3);
    fx.add_short(12, 8, DISP_WRITTEN, 4);  // its parent is not in the file
    fx.finish();
    EXPECT_EQ(fx.date_line(1), fx.date + blanks(30) + "Thread\r\n");
    EXPECT_EQ(fx.date_line(2), fx.date + blanks(30) + "Thread=\x18\r\n");
  }
}

TEST(NavigationLinks, DateLineStopsGrowingAtTheBound) {
  NavigationFixture fx;
  for (int i = 0; i < 40; ++i) fx.add_short(7, -1, DISP_WRITTEN, 100 + i);
  fx.add_short(9, 7, DISP_WRITTEN, 500);
  fx.finish();
  // Each link past column 66 is padded by the line's overshoot: 77, 99, 143,
  // 231, then 407 characters; at 255 or more no further link is written.
  const std::string expected = fx.date + blanks(30) + "Thread" + blanks(7) + "Parent=J100" +
                               blanks(11) + "Parent=J101" + blanks(33) + "Parent=J102" +
                               blanks(77) + "Parent=J103" + blanks(165) + "Parent=J104\r\n";
  // The length is tested before a link and not after it: 231 still admits one more, which ends at
  // 407, and CR LF make 409.
  std::string got = fx.date_line(40);
  EXPECT_EQ(got.size(), 409u);
  EXPECT_EQ(got, expected);
}

// With navigation on, this message would get a Prev arrow, as its sequence 2 follows the flagged
// 1.
TEST(NavigationLinks, OffWritesNoLinks) {
  WriterFixture fx;
  fx.add_short(7, -1, DISP_HELD, 2);
  fx.finish();
  fx.st.writer.last_flagged_sequence = 1;
  EXPECT_EQ(rewrite(fx, 0, 1, "    12-Mar-94  10:11:12"), "    12-Mar-94  10:11:12\r\n");
}

}  // namespace
