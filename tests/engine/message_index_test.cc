/*
 * Feeds captures to the message reader and checks the Index it builds: messages with offset,
 * length, parent and marks, threads by section and subject, and texts kept aside as unindexed.
 * Most tests go through ReaderTest::read, which writes the text as a file, reads it with the
 * engine's own loop and keeps the console output. They work on one EngineState, so table tests
 * assign a fresh one per case and set its pointers again. Sizes too big for a test file are passed
 * directly to read_message_line. The last test reads generated files twice, with and without an
 * observer, and compares the results.
 */
#include "engine/message_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_test_util.h"
#include "engine/message_reading.h"
#include "platform/ascii.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "support/dates.h"

namespace {

// The four leading blanks are part of the format. The line has 23 characters, 25 bytes with CR LF,
// which the direct calls below count on, and lies 8 days before the time SetUp sets.
const char DATE_LINE[] = "    12-Jan-91  14:33:21";

std::string lines(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += p + "\r\n";
  return out;
}

// A well-formed message with the given header line and subject line.
std::string message(const std::string& header, const std::string& subject = "Sb: Cables",
                    const std::string& body = "Some body text.") {
  return lines({header, DATE_LINE, subject, "Fm: A Sender 111,1", "To: A Recipient 222,2", body});
}

// Holds one reader state with the time, the user's ID and the options it needs. The members' order
// matters: drive is built from dir.path and so comes after dir. st only points to options, and
// assigning a fresh EngineState drops that pointer, the ID and the time.
class ReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    options.reset_message_mark = 0;
    st.options = &options;
    st.user_id = "12345,678";
    ASSERT_EQ(parse_header_date("20-Jan-91  14:33:21", &st.now), nullptr);
  }
  // An assertion can leave a test early, and a fault still armed would then hit the next test's
  // allocations.
  void TearDown() override { fault_clear(); }

  // Returns what feed_capture_file gives: 0 for a file read whole, 1 after a fatal error. console
  // holds the output of the latest call only, while st keeps adding messages unless the test
  // replaces it.
  int read(const std::string& text) {
    console_capture_begin();
    int result = feed_capture_text(st, dir.path, text);
    console = console_capture_end();
    return result;
  }

  ScratchDir dir;
  DriveC drive{dir.path};
  OptionSet options;
  EngineState st;
  std::string console;
};

// The number ends at the first character that is no digit, so 9x gives 9. [***] and H[***] win
// over [*D*] whichever comes first. In section 0, names starting with Forum Ann, Forum Bulletins
// or FORUM BULLETINS give section -1, outside the sections. EasyPlex in section 0 turns duplicate
// detection off for the whole state; in section 2, or in small letters, it is a plain name.
TEST_F(ReaderTest, HeaderLayouts) {
  struct Case {
    const char* header;
    int32_t number;
    int section;
    bool is_private;
    int mark;
    bool duplicates_on;
  };
  const Case cases[] = {
      {"#: 123 S4/Sales", 123, 4, false, MSG_MARK_NONE, true},
      {"#: 123 (P) S4/Sales", 123, 4, true, MSG_MARK_NONE, true},
      {"#: 123 S4/Sales    H[***] more text", 123, 4, false, MSG_MARK_HOLD, true},
      {"#: 123 S4/Sales [***]", 123, 4, false, MSG_MARK_MARKED, true},
      {"#: 123 S4/Sales [*D*]", 123, 4, false, MSG_MARK_DELETE_REQUEST, true},
      {"#: 123 S4/Sales [*D*] [***]", 123, 4, false, MSG_MARK_MARKED, true},
      {"#: 123 S4/Sales H[***] [*D*]", 123, 4, false, MSG_MARK_HOLD, true},
      {"#: 77 S12/Sect/Sub", 77, 12, false, MSG_MARK_NONE, true},
      {"#: 0 S0/Forum Announcements", 0, -1, false, MSG_MARK_NONE, true},
      {"#: 0 S0/Forum Bulletins", 0, -1, false, MSG_MARK_NONE, true},
      {"#: 0 S0/FORUM BULLETINS", 0, -1, false, MSG_MARK_NONE, true},
      {"#: 0 S0/Forum Ann [***]", 0, -1, false, MSG_MARK_MARKED, true},
      {"#: 0 S0/forum bulletins", 0, 0, false, MSG_MARK_NONE, true},
      {"#: 0 S0/Forum", 0, 0, false, MSG_MARK_NONE, true},
      {"#: 0 S1/Forum Announcements", 0, 1, false, MSG_MARK_NONE, true},
      {"#: 5 S0/EasyPlex", 5, 0, false, MSG_MARK_NONE, false},
      {"#: 5 S0/EASYPLEX mail", 5, 0, false, MSG_MARK_NONE, false},
      {"#: 5 S0/easyplex", 5, 0, false, MSG_MARK_NONE, true},
      {"#: 5 S0/EasyPle", 5, 0, false, MSG_MARK_NONE, true},
      {"#: 5 S2/EasyPlex", 5, 2, false, MSG_MARK_NONE, true},
      {"#: 9x S3/Odd", 9, 3, false, MSG_MARK_NONE, true},
      {"#: 99999 S-2/Below", 99999, -2, false, MSG_MARK_NONE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    st = EngineState();
    st.options = &options;
    ASSERT_EQ(read(message(c.header)), 0);
    ASSERT_EQ(st.messages.size(), 1u);
    const MessageEntry& e = st.messages[0];
    EXPECT_EQ(e.number, c.number);
    EXPECT_EQ(st.threads[e.thread].section, c.section);
    EXPECT_EQ(e.not_in_section, c.section < 0);
    EXPECT_EQ(e.is_private, c.is_private);
    EXPECT_EQ(e.mark, c.mark);
    EXPECT_EQ(st.detect_duplicates, c.duplicates_on);
    EXPECT_EQ(st.totals.errors, 0);
  }
}

// A number counts as the parent only after # and with - directly behind it: #100- gives 100, but
// #100 cables and #100 - Re: x give -1 and lose just the #. Of several such numbers the first is
// taken, and the # and - signs before the subject are skipped. The rest is cut to 29 characters
// before its trailing blanks go: 26 letters and 3 blanks fill the 29, so DEF is lost and the
// letters remain.
TEST_F(ReaderTest, SubjectLines) {
  struct Case {
    const char* line;
    int32_t parent;
    const char* subject;
  };
  const Case cases[] = {
      {"Sb: #100-#90-Re: cables", 100, "Re: cables"},
      {"Sb: #100 cables", -1, "100 cables"},
      {"Sb: # 100- - Re: x", 100, "Re: x"},
      {"Sb: #100 - Re: x", -1, "100 - Re: x"},
      {"Sb: ##12-- -Hello", 12, "Hello"},
      {"Sb: #12-#cables", 12, "cables"},
      {"Sb: #Re stuff", -1, "Re stuff"},
      {"Sb: 100-cables", -1, "100-cables"},
      {"Sb: plain subject   ", -1, "plain subject"},
      {"Sb: 123456789012345678901234567890XYZ", -1, "12345678901234567890123456789"},
      {"Sb: #7-abcdefghijklmnopqrstuvwxyz   DEF", 7, "abcdefghijklmnopqrstuvwxyz"},
      {"Sb: ", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    st = EngineState();
    st.options = &options;
    ASSERT_EQ(read(message("#: 1 S1/Gen", c.line)), 0);
    ASSERT_EQ(st.messages.size(), 1u);
    EXPECT_EQ(st.messages[0].parent_number, c.parent);
    EXPECT_STREQ(st.threads[st.messages[0].thread].subject, c.subject);
  }
}

// An ID is taken from the end of the line, after trailing blanks are dropped, and is cut to 19
// characters, as the 25 digits show. A request for a receipt is an (x) or (X) at the end of the To
// line with a blank before it; it is taken off first, so 12345,678 is found in front of it.
// Without the blank, as in 7(X), there is neither receipt nor ID.
TEST_F(ReaderTest, SenderAndRecipientSplitting) {
  struct Case {
    const char* from;
    const char* to;
    const char* sender_id;
    const char* recipient_id;
    bool receipt;
  };
  const Case cases[] = {
      {"Fm: A Sender 111,1", "To: A Member 12345,678 (x)", "111,1", "12345,678", true},
      {"Fm:    Joe Bloggs 76543,210", "To: ALL", "76543,210", "", false},
      {"Fm: 12345", "To: Bob 7 (X)   ", "2345", "7", true},
      {"Fm: Ann 1234567890123456789012345", "To: Bob 7(X)", "1234567890123456789", "", false},
      {"Fm: Ann 12,34 ", "To: Bob 12345,678  (X)", "12,34", "", true},
      {"Fm: Ann", "To: (X)", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " / " + c.to);
    st = EngineState();
    st.options = &options;
    st.user_id = "12345,678";
    ASSERT_EQ(read(lines({"#: 1 S1/Gen", DATE_LINE, "Sb: x", c.from, c.to, "body"})), 0);
    ASSERT_EQ(st.messages.size(), 1u);
    EXPECT_STREQ(st.reader.sender_id, c.sender_id);
    EXPECT_STREQ(st.reader.recipient_id, c.recipient_id);
    EXPECT_EQ(st.messages[0].receipt, c.receipt);
    EXPECT_EQ(st.messages[0].from_user, std::string(st.reader.sender_id) == "12345,678");
    EXPECT_EQ(st.messages[0].to_user, std::string(c.recipient_id) == "12345,678");
  }
}

// The third message has IDs that differ by one digit, one longer at the end and one shorter at the
// front, so a comparison of just the beginning or the end would take them for the user's. In the
// second, the (X) has to be off before comparing.
TEST_F(ReaderTest, UserIdsAreComparedExactly) {
  st.user_id = "76543,210";
  read(lines({"#: 1 S1/Gen", DATE_LINE, "Sb: x", "Fm: Me 76543,210", "To: You 1,2", "b"}) +
       lines({"#: 2 S1/Gen", DATE_LINE, "Sb: x", "Fm: You 1,2", "To: Me 76543,210 (X)", "b"}) +
       lines({"#: 3 S1/Gen", DATE_LINE, "Sb: x", "Fm: You 76543,2100", "To: Me 6543,210", "b"}));
  ASSERT_EQ(st.messages.size(), 3u);
  EXPECT_TRUE(st.messages[0].from_user);
  EXPECT_FALSE(st.messages[0].to_user);
  EXPECT_FALSE(st.messages[1].from_user);
  EXPECT_TRUE(st.messages[1].to_user);
  EXPECT_FALSE(st.messages[2].from_user);
  EXPECT_FALSE(st.messages[2].to_user);
}

// Sysop and ALL give empty IDs, which would equal an empty user ID; the reader has to treat an
// empty one as matching nobody.
TEST_F(ReaderTest, WithoutAnIdOfTheUsersOwnNobodyIsTheUser) {
  st.user_id = "";
  read(lines({"#: 1 S1/Gen", DATE_LINE, "Sb: x", "Fm: Sysop", "To: ALL", "b"}));
  ASSERT_EQ(st.messages.size(), 1u);
  EXPECT_FALSE(st.messages[0].from_user);
  EXPECT_FALSE(st.messages[0].to_user);
}

// Header lines are taken by position. The To line stands where the sender is expected and the line
// after it, without its To:, where the recipient is, so both IDs stay empty although the user's
// number occurs twice. The message is still entered with all its bytes and without an error.
TEST_F(ReaderTest, MissingSenderLineShiftsTheHeaderBlock) {
  const std::string text =
      lines({"#: 1 S1/Gen", DATE_LINE, "Sb: x", "To: Me 12345,678", "Me 12345,678", "body"});
  read(text);
  ASSERT_EQ(st.messages.size(), 1u);
  EXPECT_STREQ(st.reader.sender_id, "");
  EXPECT_STREQ(st.reader.recipient_id, "");
  EXPECT_FALSE(st.messages[0].to_user);
  EXPECT_EQ(st.messages[0].length, static_cast<int32_t>(text.size()));
  EXPECT_EQ(st.totals.errors, 0);
}

// A note ends the message and its bytes belong to none; the next message starts at the next
// header. The singular form is matched by its beginning, so text may follow it, while the plural
// must fill the line. Matching minds case and the blank after the star.
TEST_F(ReaderTest, NoteAndSeparatorLinesEndTheMessage) {
  struct Case {
    const char* line;
    bool ends;
  };
  const Case cases[] = {
      {"* Reply: 5 by X", true},
      {"* Replies: 5, 6", true},
      {"* [*START-OF-THREAD*]", true},
      {"There is 1 Reply.", true},
      {"There is 1 Reply. Really", true},
      {"There are 3 Replies.", true},
      {"There are 3 Replies. Or more", false},
      {"There are many replies here", false},
      {"There is 2 Reply.", false},
      {"*Reply: 5", false},
      {"* reply: 5", false},
      {"\xFF", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    st = EngineState();
    st.options = &options;
    const std::string head = message("#: 1 S1/Gen");
    const std::string text = head + lines({c.line, "after the note"}) + message("#: 2 S1/Gen");
    read(text);
    ASSERT_EQ(st.messages.size(), 2u);
    const int32_t note_bytes = static_cast<int32_t>(std::strlen(c.line)) + 2;
    EXPECT_EQ(st.messages[0].length, c.ends ? static_cast<int32_t>(head.size())
                                            : static_cast<int32_t>(head.size()) + note_bytes + 16);
    EXPECT_EQ(st.messages[1].offset, static_cast<int64_t>(head.size()) + note_bytes + 16);
    EXPECT_EQ(st.after_separator, c.line[0] == '\xFF');
  }
}

// After the separator an unmarked message becomes marked, while held and delete-request marks keep
// their own value. With reset_message_mark on, [***] before the separator reads as unmarked; the
// two others are untouched by it.
TEST_F(ReaderTest, MarksAfterTheSeparator) {
  struct Case {
    bool reset;
    int marks[4];  // unmarked, "[***]", "H[***]", "[*D*]" before; then after the separator
    int after[4];
  };
  const Case cases[] = {
      {false, {0, 1, 2, 3}, {1, 1, 2, 3}},
      {true, {0, 0, 2, 3}, {1, 1, 2, 3}},
  };
  const char* suffix[4] = {"", " [***]", " H[***]", " [*D*]"};
  for (const Case& c : cases) {
    st = EngineState();
    options.reset_message_mark = c.reset;
    st.options = &options;
    std::string text = "Text before the first header is ignored\r\n";
    for (int i = 0; i < 4; ++i)
      text += message("#: " + std::to_string(10 + i) + " S1/Gen" + suffix[i]);
    text += "\xFF\r\n";
    for (int i = 0; i < 4; ++i)
      text += message("#: " + std::to_string(20 + i) + " S1/Gen" + suffix[i]);
    read(text);
    ASSERT_EQ(st.messages.size(), 8u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(st.messages[i].mark, c.marks[i]) << "reset " << c.reset << " before, " << i;
      EXPECT_EQ(st.messages[4 + i].mark, c.after[i]) << "reset " << c.reset << " after, " << i;
    }
  }
}

// Each block fails at one part, which the console line names. Fewer than four blanks before the
// day give Date, and the four letters of Janu leave no hyphen where the year should follow, hence
// Year. The block is kept in unindexed with number, offset and full length, and the good message
// after it still gets sequence 1, as if nothing stood between.
TEST_F(ReaderTest, MalformedHeaderBlocksAreReportedAndKeptAside) {
  struct Case {
    std::vector<std::string> block;
    const char* what;
  };
  const Case cases[] = {
      {{"#: 12 X4/Sales", DATE_LINE, "Sb: x"}, "Section Number"},
      {{"#: 12 S4 Sales", DATE_LINE, "Sb: x"}, "Section Name"},
      {{"#: 12 S4/Sales", "12-Jan-91  14:33:21", "Sb: x"}, "Date"},
      {{"#: 12 S4/Sales", "   12-Jan-91  14:33:21", "Sb: x"}, "Date"},
      {{"#: 12 S4/Sales", "    12 Jan 91", "Sb: x"}, "Month"},
      {{"#: 12 S4/Sales", "    12-Janu-91 10:00", "Sb: x"}, "Year"},
      {{"#: 12 S4/Sales", "    12-Jan-91", "Sb: x"}, "Time"},
      {{"#: 12 S4/Sales", "    12-Jan-079  10:00", "Sb: x"}, "Date/Time"},
      {{"#: 12 S4/Sales", DATE_LINE, "Fm: A 1"}, "Subject"},
      {{"#: 12 S4/Sales", DATE_LINE, "Subject: x"}, "Subject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st = EngineState();
    st.options = &options;
    std::vector<std::string> block = c.block;
    block.push_back("Sb: #1-* Reply: not a header block");
    block.push_back("body");
    const std::string text = message("#: 1 S1/Gen") + lines(block) + message("#: 13 S1/Gen");
    EXPECT_EQ(read(text), 0);
    ASSERT_EQ(st.messages.size(), 2u);
    EXPECT_EQ(st.messages[0].number, 1);
    EXPECT_EQ(st.messages[1].number, 13);
    EXPECT_EQ(st.messages[1].sequence, 1);
    EXPECT_EQ(st.totals.errors, 1);
    // Message 1 is entered when the next header arrives, so its progress number precedes the
    // error; 12 gets none, and 13 shows as 2.
    EXPECT_EQ(console, std::string("1\r  Error locating ") + c.what + " in message #12\n2\r");
    ASSERT_EQ(st.unindexed.size(), 1u);
    EXPECT_EQ(st.unindexed[0].number, 12);
    EXPECT_EQ(st.unindexed[0].offset, static_cast<int64_t>(message("#: 1 S1/Gen").size()));
    EXPECT_EQ(st.unindexed[0].length, static_cast<int64_t>(lines(block).size()));
  }
}

// An unreadable message takes every line up to the next header line or
// separator line, the pieces of an over-long line included.
TEST_F(ReaderTest, AnUnindexedMessageEndsAtAHeaderOrSeparatorLine) {
  // The two long lines arrive in pieces. The third line has two blanks after #: and so is no
  // header, and a reply note, which ends an indexed message, does not end an unindexed one.
  const std::string broken = lines({"#: 12 S4 no slash " + std::string(300, 'x'),
                                    std::string(200, 'y'), "#:  not a header", "* Reply: 9"});
  read(broken + "\xFF\r\n" + lines({"text after the separator"}) + message("#: 13 S1/Gen") +
       lines({"#: 14 S1/Gen", "    no date here"}) + "tail without a line end");
  ASSERT_EQ(st.unindexed.size(), 2u);
  EXPECT_EQ(st.unindexed[0].offset, 0);
  EXPECT_EQ(st.unindexed[0].length, static_cast<int64_t>(broken.size()));
  EXPECT_EQ(st.unindexed[1].number, 14);
  EXPECT_EQ(st.unindexed[1].length,
            static_cast<int64_t>(
                std::string("#: 14 S1/Gen\r\n    no date here\r\ntail without a line end").size()));
  ASSERT_EQ(st.messages.size(), 1u);
  EXPECT_EQ(st.messages[0].number, 13);
}

// Lengths are 64-bit: a message longer than 4 GiB is neither wrapped nor
// taken; the file is refused as for exhausted memory.
TEST_F(ReaderTest, AMessageBeyondTheLengthLimitIsRefusedNotWrapped) {
  // The reader is called line by line because only the byte counts need to be huge. 13, 25 and 9
  // are the lines' bytes with CR LF, and the offsets 0, 13, 38 and 47 are their running sum.
  console_capture_begin();
  int state = read_message_line(st, "#: 7 S1/Gen", 13, 0, true, AwaitHeader, false);
  state = read_message_line(st, DATE_LINE, 25, 13, false, state, false);
  state = read_message_line(st, "Sb: big", 9, 38, false, state, false);
  int64_t offset = 47;
  for (int i = 0; i < 3 && state > 0; ++i) {
    state = read_message_line(st, "", INT32_MAX, offset, false, state, true);
    offset += INT32_MAX;
  }
  // 47 + 3 * 2147483647 = 6442450988, which 32 bits would hold as 2147483692. The sum is kept
  // while reading and refused only when the message is to be entered.
  EXPECT_EQ(st.reader.length, 47 + 3 * static_cast<int64_t>(INT32_MAX));
  state = read_message_line(st, "", 0, offset, false, EndMessage, false);
  std::string out = console_capture_end();
  EXPECT_LT(state, 0);
  EXPECT_EQ(out, "  Out of memory during Message allocation\n");
  EXPECT_TRUE(st.messages.empty());

  // Just within the limit the message is taken with its full length.
  st = EngineState();
  st.options = &options;
  console_capture_begin();
  state = read_message_line(st, "#: 8 S1/Gen", 13, 0, true, AwaitHeader, false);
  state = read_message_line(st, DATE_LINE, 25, 13, false, state, false);
  state = read_message_line(st, "Sb: big", 9, 38, false, state, false);
  // 47 bytes are already counted, so the message comes to exactly MESSAGE_LENGTH_LIMIT, which is
  // still accepted.
  state = read_message_line(st, "", static_cast<int>(MESSAGE_LENGTH_LIMIT - 47), 47, false, state,
                            true);
  state = read_message_line(st, "", 0, 0, false, EndMessage, false);
  console_capture_end();
  ASSERT_EQ(state, AwaitHeader);
  ASSERT_EQ(st.messages.size(), 1u);
  EXPECT_EQ(st.messages[0].length, MESSAGE_LENGTH_LIMIT);
}

// Offsets count from the start of the file, preamble and notes included, though neither belongs to
// a message's length: the third message starts after the note's bytes, which the second leaves
// out. Empty lines within a body do count.
TEST_F(ReaderTest, OffsetsAndLengthsAddUp) {
  const std::string preamble = "Captured on a Tuesday\r\n\r\n";
  const std::string m1 = message("#: 1 S1/Gen");
  const std::string m2 = lines({"#: 2 S1/Gen", DATE_LINE, "Sb: #1-Cables", "Fm: A 1", "To: B 2", "",
                                "a body line", "", "another"});
  const std::string note = lines({"* Reply: 3", "", "There are 2 Replies."});
  const std::string m3 = message("#: 3 S1/Gen");
  // The second line ends in a bare LF, one byte instead of two, and the last has no end, so
  // lengths must come from the bytes read and not from an assumed CR LF.
  const std::string m4 = "#: 4 S1/Gen\r\n    12-Jan-91  14:33:21\nSb: x\r\nlast line, no end";
  read(preamble + m1 + m2 + note + m3 + m4);
  ASSERT_EQ(st.messages.size(), 4u);
  const int64_t starts[] = {
      static_cast<int64_t>(preamble.size()), static_cast<int64_t>(preamble.size() + m1.size()),
      static_cast<int64_t>(preamble.size() + m1.size() + m2.size() + note.size()),
      static_cast<int64_t>(preamble.size() + m1.size() + m2.size() + note.size() + m3.size())};
  const int32_t sizes[] = {static_cast<int32_t>(m1.size()), static_cast<int32_t>(m2.size()),
                           static_cast<int32_t>(m3.size()), static_cast<int32_t>(m4.size())};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(st.messages[i].offset, starts[i]) << i;
    EXPECT_EQ(st.messages[i].length, sizes[i]) << i;
    EXPECT_EQ(st.messages[i].sequence, i);
  }
  EXPECT_EQ(console, "1\r2\r3\r4\r");
}

TEST_F(ReaderTest, LongLinesComeInPiecesThatOnlyAddBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> body;
  };
  // A piece holds 159 characters, so whatever follows the filler starts the second piece and looks
  // there like a line of its own. Taken as one, the note would end the message early, the header
  // would open message 55 and 0xFF would set after_separator.
  const std::string filler(159, 'x');
  const Case cases[] = {
      {"200 characters", {std::string(200, 'a')}},
      {"158 characters", {std::string(158, 'b')}},
      {"159 characters", {std::string(159, 'c')}},
      {"piece looks like a reply note", {filler + "* Reply: 9", "more body"}},
      {"piece looks like a header", {filler + "#: 55 S1/Gen", "more body"}},
      {"piece is a separator", {filler + "\xFF", "more body"}},
      {"piece looks like a count note", {filler + "There are 2 Replies."}},
      {"three pieces", {std::string(400, 'd'), "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st = EngineState();
    st.options = &options;
    const std::string m1 = message("#: 1 S1/Gen") + lines(c.body);
    read(m1 + message("#: 2 S1/Gen"));
    ASSERT_EQ(st.messages.size(), 2u);
    EXPECT_EQ(st.messages[0].length, static_cast<int32_t>(m1.size()));
    EXPECT_EQ(st.messages[1].offset, static_cast<int64_t>(m1.size()));
    EXPECT_FALSE(st.after_separator);
    EXPECT_EQ(st.totals.errors, 0);
  }
}

// Later pieces of a header block line are not parsed and do not move the reader on to the next
// part. The second Fm: starts at 7 + 160 = 167, past the first 159 characters; read as a sender
// line it would make the message the user's own. The To line must still be taken as the recipient,
// in spite of the pieces before it.
TEST_F(ReaderTest, LongHeaderBlockLinesAreReadByTheirFirstPiece) {
  const std::string header = "#: 7 S1/" + std::string(170, 'n') + " [***]";
  const std::string subject = "Sb: #3-" + std::string(200, 's');
  const std::string text =
      lines({header, DATE_LINE, subject, "Fm: A 1" + std::string(160, ' ') + "Fm: X 12345,678",
             "To: B 2", "body"});
  read(text);
  ASSERT_EQ(st.messages.size(), 1u);
  const MessageEntry& e = st.messages[0];
  EXPECT_EQ(e.number, 7);
  EXPECT_EQ(e.mark, MSG_MARK_NONE);  // the mark lies in a later piece
  EXPECT_EQ(e.parent_number, 3);
  EXPECT_EQ(std::string(st.threads[e.thread].subject), std::string(29, 's'));
  EXPECT_FALSE(e.from_user);
  EXPECT_STREQ(st.reader.recipient_id, "2");
  EXPECT_EQ(e.length, static_cast<int32_t>(text.size()));
}

TEST_F(ReaderTest, MessagesLongerThan32767BytesKeepTheirLength) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += std::string(60, 'z') + "\r\n";
  const std::string m1 = message("#: 1 S1/Gen") + body;
  read(m1 + message("#: 2 S1/Gen"));
  ASSERT_EQ(st.messages.size(), 2u);
  EXPECT_EQ(st.messages[0].length, static_cast<int32_t>(m1.size()));
  EXPECT_GT(st.messages[0].length, 32767);
}

// A block that simply stops is no error, unlike one with an unreadable part: a header line alone
// makes an entry, ended by the next header. A parent number is kept even when the subject line is
// the last.
TEST_F(ReaderTest, MessagesEndingEarlyAreStillEntered) {
  const std::string m1 = lines({"#: 1 S1/Gen"});
  const std::string m2 = lines({"#: 2 S1/Gen", DATE_LINE});
  const std::string m3 = lines({"#: 3 S1/Gen", DATE_LINE, "Sb: #2-Topic"});
  read(m1 + m2 + m3);
  ASSERT_EQ(st.messages.size(), 3u);
  EXPECT_EQ(st.messages[0].length, static_cast<int32_t>(m1.size()));
  EXPECT_EQ(st.messages[1].offset, static_cast<int64_t>(m1.size()));
  EXPECT_EQ(st.messages[2].parent_number, 2);
  EXPECT_EQ(st.messages[2].length, static_cast<int32_t>(m3.size()));
  EXPECT_EQ(st.totals.errors, 0);
}

// What the mail export asks the reading to keep of each header block: the
// section without its mark, the whole subject, names and IDs apart, the
// date with its wall clock, and nothing but a missing date for a message
// that ends before its date line.
TEST_F(ReaderTest, HeaderTextsAreKeptWhenAskedFor) {
  HeaderTexts texts;
  st.header_texts = &texts;
  // 40 letters are more than the 29 a thread's subject keeps, so this shows that the text kept
  // here is not cut; the two blanks at the end do go.
  const std::string subject = "Sb: #12-" + std::string(40, 's') + "  ";
  ASSERT_EQ(read(lines({"#: 5 S4/Patterns   H[***] more", DATE_LINE, subject,
                        "Fm: Ann Purl 72457,1234", "To: Bea Knit 71111,22 (X)", "Text."}) +
                 "#: 6 S1/General\r\n" + message("#: 7 (P) S2/Sales") +
                 lines({"#: 8 S3/x", "    45-Jan-91  25:00:00", "Sb: Short"})),
            0);
  ASSERT_EQ(st.messages.size(), 4u);
  ASSERT_EQ(texts.at.size(), 4u);
  const std::string forty(40, 's');
  const char* expected[4][6] = {
      {"S4/Patterns", forty.c_str(), "Ann Purl", "72457,1234", "Bea Knit", "71111,22"},
      {"S1/General", "", "", "", "", ""},
      {"S2/Sales", "Cables", "A Sender", "111,1", "A Recipient", "222,2"},
      {"S3/x", "Short", "", "", "", ""},
  };
  for (size_t m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    for (int k = HeaderTexts::SECTION; k <= HeaderTexts::RECIPIENT_ID; ++k)
      EXPECT_EQ(std::string(HeaderTexts::text(texts.record(m), static_cast<HeaderTexts::Text>(k))),
                expected[m][k])
          << k;
  }
  int64_t date = 0;
  ASSERT_EQ(parse_header_date("12-Jan-91  14:33:21", &date), nullptr);
  EXPECT_EQ(texts.time[0], date);
  EXPECT_EQ(texts.time[1], HeaderTexts::NO_TIME);
  // The wall clock as the text gives it, put in range as mktime puts it:
  // 45 January at 25 o'clock is 15 February at 1 o'clock.
  EXPECT_EQ(texts.wall[0], 663690801);  // 1991-01-12 14:33:21 read as UTC
  EXPECT_EQ(texts.wall[3], 666579600);  // 1991-02-15 01:00:00 read as UTC
}

// #:1 lacks the blank and #: x the digit that make a header line, and a separator or note on its
// own opens no message. Neither progress nor error text may appear.
TEST_F(ReaderTest, FilesWithoutHeadersGiveNoEntries) {
  for (const std::string& text :
       {std::string(""), std::string("#:1 S1/Gen\r\n#: x S1/Gen\r\nhi\r\n"),
        std::string("\xFF\r\n * Reply: 1\r\n")}) {
    st = EngineState();
    st.options = &options;
    EXPECT_EQ(read(text), 0);
    EXPECT_TRUE(st.messages.empty());
    EXPECT_TRUE(st.threads.empty());
    EXPECT_EQ(console, "");
  }
}

TEST_F(ReaderTest, ThreadsByFoldedSubjectAndSection) {
  parse_header_date("20-Jan-91  14:33:21", &st.now);
  auto dated = [](const std::string& header, const char* date, const char* subject) {
    return lines({header, date, subject, "Fm: A 1", "To: B 2"});
  };
  // Only A to Z fold: [ and {, which lie as far apart as A and a, stay two threads, and so do the
  // two bytes above 0x7F. Those literals are split because the letters c, a and b would be read as
  // further hex digits of the escape.
  read(dated("#: 1 S3/Gen", "    10-Jan-91  02:33:21", "Sb: Cables") +     // 10.5 days
       dated("#: 2 S3/Gen", "    11-Dec-90  14:33:21", "Sb: #1-CABLES") +  // 40 days
       dated("#: 3 S4/Gen", "    12-Jan-91  14:33:21", "Sb: Cables") +
       dated("#: 4 S3/Gen", "    18-Jan-91  14:33:21", "Sb: cables") +  // 2 days
       dated("#: 5 S3/Gen", "    18-Jan-91  14:33:21", "Sb: [cables]") +
       dated("#: 6 S3/Gen", "    18-Jan-91  14:33:21", "Sb: {CABLES}") +
       dated("#: 7 S3/Gen", "    18-Jan-91  14:33:21",
             "Sb: \x8E"
             "cables") +
       dated("#: 8 S3/Gen", "    18-Jan-91  14:33:21",
             "Sb: \x84"
             "cables"));
  ASSERT_EQ(st.messages.size(), 8u);
  ASSERT_EQ(st.threads.size(), 6u);
  const int expected_thread[] = {0, 0, 1, 0, 2, 3, 4, 5};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(st.messages[i].thread, expected_thread[i]) << i;
  const ThreadEntry& t = st.threads[0];
  EXPECT_EQ(t.ordinal, 1);
  EXPECT_EQ(st.threads[4].ordinal, 5);
  EXPECT_EQ(t.section, 3);
  EXPECT_STREQ(t.subject, "Cables");
  EXPECT_FLOAT_EQ(st.messages[0].age, 10.5f);
  EXPECT_FLOAT_EQ(t.oldest_age, 40.0f);
  EXPECT_FLOAT_EQ(t.newest_age, 2.0f);
  EXPECT_EQ(st.threads[1].section, 4);
  EXPECT_EQ(t.first_sequence, 0);
}

TEST_F(ReaderTest, ThreadLookupMatchesTheFirstCreated) {
  // Direct calls: different subjects that fold alike are one thread; the
  // subject is cut to 29 characters.
  console_capture_begin();
  // The result is the thread's index, and each hit widens its ages: 3 then 5 leave newest 3 and
  // oldest 5. Section 257 has the same low byte as section 1, so a section cut to 8 bits would
  // find the wrong thread.
  EXPECT_EQ(find_or_create_thread(st, 1, "Hello World", 3.0f), 0);
  EXPECT_EQ(find_or_create_thread(st, 1, "hELLO wORLD", 5.0f), 0);
  EXPECT_EQ(find_or_create_thread(st, -1, "Hello World", 1.0f), 1);
  EXPECT_EQ(find_or_create_thread(st, 257, "Hello World", 1.0f), 2);
  EXPECT_EQ(find_or_create_thread(st, 1, "Hello World!", 1.0f), 3);
  EXPECT_EQ(console_capture_end(), "");
  EXPECT_FLOAT_EQ(st.threads[0].oldest_age, 5.0f);
  EXPECT_FLOAT_EQ(st.threads[0].newest_age, 3.0f);
  EXPECT_EQ(st.threads[3].ordinal, 4);
}

// Subjects are folded eight characters at a time: every byte value at every
// position folds as A-Z to a-z alone, and subjects that differ only so are
// one thread whatever their length.
TEST(ThreadKey, FoldsOnlyAsciiLettersAtEveryPosition) {
  // 0 is left out because it would end the subject. The lengths lie around the 8-character steps,
  // with 29 as the longest subject a thread keeps.
  for (int c = 1; c < 256; ++c) {
    for (size_t length : {1u, 7u, 8u, 9u, 16u, 29u}) {
      std::string subject(length, 'q');
      subject[length - 1] = static_cast<char>(c);
      subject[0] = static_cast<char>(c);
      const ThreadKey key = thread_key(3, subject.c_str());
      ASSERT_EQ(key.length, length);
      for (size_t i = 0; i < length; ++i)
        ASSERT_EQ(key.folded[i], ascii_lower(subject[i])) << c << " " << length << " " << i;
      std::string other = subject;
      for (char& ch : other) ch = ascii_upper(ch);
      ASSERT_EQ(thread_key(3, other.c_str()).hash, key.hash) << c << " " << length;
    }
  }
}

TEST_F(ReaderTest, OutOfMemoryForAMessageOrAThreadIsFatal) {
  // Every message asks for its entry, and for its thread when that is new.
  struct Case {
    const char* what;
    int nth;
    size_t messages_left;
  };
  // The number picks which request of that kind fails. Thread 2 is asked for by message 3, whose
  // subject is new, so two messages are left; Thread 1 fails within the first message, and that
  // message is then not entered either.
  const Case cases[] = {
      {"Message", 1, 0}, {"Thread", 1, 0}, {"Message", 2, 1}, {"Message", 3, 2}, {"Thread", 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.nth));
    st = EngineState();
    st.options = &options;
    fault_arm_alloc(c.what, c.nth);
    // Messages 1 and 2 share a thread: message 2 asks only for its entry.
    EXPECT_EQ(
        read(message("#: 1 S1/Gen") + message("#: 2 S1/Gen") + message("#: 3 S1/Gen", "Sb: Other")),
        1);
    fault_clear();
    EXPECT_EQ(st.messages.size(), c.messages_left);
    EXPECT_EQ(st.totals.errors, 1);
    std::string progress;
    for (size_t i = 1; i <= c.messages_left; ++i) progress += std::to_string(i) + "\r";
    EXPECT_EQ(console, progress + "  Out of memory during " + c.what + " allocation\n");
  }
}

// A fatal state has to survive further calls, so -3 comes back unchanged even for a proper header
// line, and so does 7. A header line is #: and one blank with a digit directly after, from the
// first column on.
TEST(ReaderStates, OtherStatesAreReturnedUnchanged) {
  EngineState st;
  OptionSet options;
  st.options = &options;
  EXPECT_EQ(read_message_line(st, "#: 1 S1/Gen", 13, 0, true, 7, false), 7);
  EXPECT_EQ(read_message_line(st, "#: 1 S1/Gen", 13, 0, true, -3, false), -3);
  EXPECT_TRUE(st.messages.empty());
  EXPECT_TRUE(is_header_line("#: 1"));
  EXPECT_FALSE(is_header_line("#: "));
  EXPECT_FALSE(is_header_line("#:  1"));
  EXPECT_FALSE(is_header_line(" #: 1"));
}

}  // namespace

// The file reader skipping the lines that cannot matter against the same
// reader cutting every piece for an observer, on files made of the lines that
// matter to it, cut at every kind of place: across the reader's blocks, in
// long lines, before a CR, at the very end.
TEST(ReadMessageFile, SkippingEntersWhatCuttingEveryPieceEnters) {
  // Many lines differ from another in one detail, such as a CR before the header or a note with
  // text behind it, so the skipping must judge them just as the cutting does. The line led by a
  // NUL is joined from a counted string, since a literal would end there.
  const std::vector<std::string> vocabulary = {"#: 12 S1/General",
                                               "#: 13 (P) S2/Private [***]",
                                               "\r#: 14 S3/Carried",
                                               "#:15 S1/x",
                                               DATE_LINE,
                                               "    31-Feb-95  25:61:00",
                                               "Sb: #12-Topic",
                                               "Sb: Topic",
                                               "Fm: A Sender 111,1",
                                               "To: Someone 222,2 (X)",
                                               "",
                                               "\r",
                                               "\r\r",
                                               "* Reply: 12",
                                               "There are 2 Replies.",
                                               "There is 1 Reply.",
                                               "There are 2 Replies. no",
                                               "\xFF",
                                               "\r\xFF",
                                               "T is for text",
                                               "* a starred line",
                                               "# a hash line",
                                               std::string(1, '\0') + "#: 1 S1/x",
                                               "plain body text",
                                               std::string(158, 'b') + "\r",
                                               std::string(159, 'c'),
                                               std::string(159, 'x') + "#: 55 S1/Gen",
                                               std::string(400, 'd'),
                                               std::string(200, '\r') + "#: 9 S1/x"};
  // A fixed start gives the same files in each run, so a failing file number can be run again. The
  // shift in next drops the low bits, which repeat after few steps in this kind of generator.
  uint32_t rng = 99;
  auto next = [&rng](uint32_t n) {
    rng = rng * 1103515245u + 12345u;
    return (rng >> 8) % n;
  };
  ScratchDir dir;
  DriveC drive{dir.path};
  OptionSet options;
  for (int file = 0; file < 30; ++file) {
    SCOPED_TRACE(file);
    std::string text;
    const size_t size = file < 10 ? next(2000) : 100000 + next(200000);
    while (text.size() < size) {
      text += vocabulary[next(static_cast<uint32_t>(vocabulary.size()))];
      const char* ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r\r\n"};
      text += ends[next(5)];
    }
    if (next(2)) text.resize(text.size() - 1 - next(3));  // no line end, or a CR last
    EngineState a, b;
    for (EngineState* st : {&a, &b}) {
      st->options = &options;
      st->user_id = "111,1";
      ASSERT_EQ(parse_header_date("20-Jan-91  14:33:21", &st->now), nullptr);
    }
    write_file(dir.file("TEST.MSG"), text);
    // With an observer every piece is cut and shown; it adds up to the file.
    int64_t shown = 0;
    LineObserver observer{[](void* total, const EngineState&, const LineStep& s) {
                            *static_cast<int64_t*>(total) += s.byte_count;
                          },
                          &shown};
    HostInput* input = host_open_input("C:\\TEST.MSG");
    ASSERT_NE(input, nullptr);
    console_capture_begin();
    EXPECT_EQ(read_message_file(a, input, "C:\\TEST.MSG", &observer), 0);
    std::string expected_console = console_capture_end();
    host_close(input);
    // The subtraction is unsigned, so a sum above the file's size would wrap to a huge difference
    // and fail as well.
    EXPECT_LE(text.size() - static_cast<size_t>(shown), 2u);  // a CR-only last piece is not shown
    // Without one, the lines that cannot matter are only counted.
    input = host_open_input("C:\\TEST.MSG");
    console_capture_begin();
    EXPECT_EQ(read_message_file(b, input, "C:\\TEST.MSG", nullptr), 0);  // read to its end
    // Equal console text means that progress numbers and errors came in the same order in both
    // runs.
    EXPECT_EQ(console_capture_end(), expected_console);
    host_close(input);
    ASSERT_EQ(a.messages.size(), b.messages.size());
    for (size_t i = 0; i < a.messages.size(); ++i) {
      const MessageEntry &x = a.messages[i], &y = b.messages[i];
      EXPECT_EQ(x.offset, y.offset) << i;
      EXPECT_EQ(x.length, y.length) << i;
      EXPECT_EQ(x.number, y.number) << i;
      EXPECT_EQ(x.parent_number, y.parent_number) << i;
      EXPECT_EQ(x.thread, y.thread) << i;
      EXPECT_EQ(x.mark, y.mark) << i;
      EXPECT_EQ(x.age, y.age) << i;
      EXPECT_EQ(x.from_user, y.from_user) << i;
      EXPECT_EQ(x.to_user, y.to_user) << i;
      EXPECT_EQ(x.receipt, y.receipt) << i;
      EXPECT_EQ(x.is_private, y.is_private) << i;
    }
    EXPECT_EQ(a.threads.size(), b.threads.size());
    EXPECT_EQ(a.after_separator, b.after_separator);
    EXPECT_EQ(a.detect_duplicates, b.detect_duplicates);
    EXPECT_EQ(a.totals.errors, b.totals.errors);
  }
}
