/*
 * Runs the message writer over small hand-built message files and compares the output, the archive
 * and the console with expected text. The writer tests share one path: fill a WriterFixture with
 * messages, call finish, set options, capture the console and call write_all. Disposition decides
 * which file a message goes to, and the Thread Index order decides when, though replies can be
 * pulled forward to follow their parent. Written flags and counters stay in the fixture's state,
 * so a second write_all goes on from the first. Other tests run the reader over the same file and
 * check or reuse the hints it leaves.
 */
#include "engine/output.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/message_reading.h"
#include "engine/writer_fixture.h"
#include "platform/faults.h"
#include "platform/host_console.h"

namespace {

using namespace std::string_literals;

// The bare text expected for a message made by add_short when no mark or note is added: the header
// line and the closing empty line, 15 bytes for a one-digit number.
std::string written(int32_t number) { return "#: " + std::to_string(number) + " S1/Gen\r\n\r\n"; }

// Old marks in the header are dropped and new ones set at fixed columns: 17 characters of "#: 12
// S3/Hardware" plus 31 blanks put [***] at offset 48, and 23 characters of the date line plus 30
// blanks put Thread at offset 53. In the body the NUL turns into a blank and "[***]" into "[***%",
// so that it no longer reads as a mark.
TEST(WriteMessage, RewritesEveryLineAndEndsWithAnEmptyLine) {
  WriterFixture fx;
  fx.add_thread("Cables", 1);
  // After the text come number, parent, disposition and sequence; a parent of -1 means the message
  // answers none. The s suffix matters: a plain literal turned into a string would end at the NUL
  // in the body.
  fx.add(
      "#: 12 S3/Hardware [*T*]     [***] Message 1 of 1   \r\n"
      "    12-Mar-94  10:11:12                    Thread\r\n"
      "Sb: Cables\r\n"
      "Fm: A Member 12345,678\r\n"
      "To: All\r\n"
      "\r\n"
      "Body with a NUL\0here and [***]   \r\n"
      "\r\n\r\n"s,
      12, -1, DISP_MARKED, 1);
  fx.finish();
  fx.options.navigation = 1;
  fx.options.clean_message = 1;
  fx.st.totals.marked = 1;
  console_capture_begin();
  auto r = fx.write_all();
  EXPECT_EQ(console_capture_end(), "1\r");
  EXPECT_EQ(r.output, std::string("#: 12 S3/Hardware") + std::string(31, ' ') +
                          "[***] Message 1 of 1\r\n"
                          "    12-Mar-94  10:11:12" +
                          std::string(30, ' ') +
                          "Thread\r\n"
                          "Sb: Cables\r\n"
                          "Fm: A Member 12345,678\r\n"
                          "To: All\r\n"
                          "\r\n"
                          "Body with a NUL here and [***%\r\n"
                          "\r\n");
  const MessageEntry& m = fx.st.messages[0];
  EXPECT_TRUE(m.written);
  // The 9 bytes cut from the end are the three blanks after the body's mark and three CR LF pairs,
  // 3 + 6. The closing empty line of the output is therefore the writer's own and not copied from
  // the input.
  EXPECT_EQ(m.length, static_cast<int32_t>(fx.input_bytes.size()) - 9);  // trailing blanks
  EXPECT_EQ(fx.st.writer.marked_written, 1);
  EXPECT_EQ(fx.st.writer.last_flagged_sequence, 1);
}

// The first message as the reader found it: how far its lines need no
// change, and what its bytes may hold.
MessageEntry first_as_read() {
  // A fresh state keeps this reading apart from the fixture's, whose entries were made by hand.
  // The file must already be in place, so callers run finish first.
  EngineState st;
  st.show_progress = false;
  HostInput* in = host_open_input("C:\\IN.MSG");
  // With no observer the reader may pass over runs of body lines in one go. The hints depend on
  // the way of reading, so a stepping observer here could give other values than the ones under
  // test.
  EXPECT_EQ(0, read_message_file(st, in, "C:\\IN.MSG", nullptr));
  host_close(in);
  return st.messages.empty() ? MessageEntry{} : st.messages[0];
}

// Body lines come out cut back to their last character and ended in CR LF,
// whether they go out as they stand or one by one (a mark to defuse), and
// whether or not the reader noted a stretch of them that needs no change.
TEST(WriteMessage, BodyLinesEndInCrLfAfterTheirLastCharacter) {
  // The body is what goes into the file and out is what must come back, without the closing empty
  // line, which the comparison adds. Cases where the two are equal also check that the reader
  // notes a stretch.
  struct Case {
    const char* name;
    std::string body;
    std::string out;
  } cases[] = {
      {"plain", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"blanks and tabs", "one  \r\ntwo\t\r\n", "one\r\ntwo\r\n"},
      {"bare line feed", "one\ntwo\r\n", "one\r\ntwo\r\n"},
      {"two CRs", "one\r\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"CR inside", "o\rne\r\n", "o\rne\r\n"},
      {"NUL, SUB and BS at the end", "one\0\r\ntwo\x1A\b\r\n"s, "one\r\ntwo\r\n"},
      {"empty lines", "\r\n\r\none\r\n", "\r\n\r\none\r\n"},
      {"blank line", "   \r\none\r\n", "\r\none\r\n"},
      {"last line without end", "one\r\ntwo  ", "one\r\ntwo\r\n"},
      {"blanks between plain lines", "one\r\ntwo \r\nthree\r\n", "one\r\ntwo\r\nthree\r\n"},
      {"blank lines at the end", "one\r\n  \r\n\r\n", "one\r\n"},
      {"a long line", "one\r\n" + std::string(400, 'x') + "\r\ntwo\r\n",
       "one\r\n" + std::string(400, 'x') + "\r\ntwo\r\n"},
  };
  for (const Case& c : cases) {
    // The second round turns clean_message on and puts a line with a mark before the body, so each
    // case is also tried with a mark that has to be defused.
    for (int clean : {0, 1}) {
      for (bool noted : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (clean ? ", with a mark" : "") +
                     (noted ? ", stretch noted" : ""));
        const std::string mark = clean ? "a [*T*] mark\r\n" : "";
        WriterFixture fx;
        fx.options.clean_message = clean;
        const std::string head = "#: 5 S1/Gen\r\n    12-Mar-94  10:11:12\r\nSb: x\r\n";
        // The CR LF added here is normally the closing empty line. In "last line without end" it
        // ends the line "two  " instead, and the output must still have an empty line after it.
        fx.add(head + mark + c.body + "\r\n", 5, -1, DISP_WRITTEN, 1);
        fx.finish();
        // Without this step the entry keeps the hints the fixture gave it. With it the writer gets
        // the reader's own, and the output must be the same either way.
        if (noted) {
          const MessageEntry read = first_as_read();
          fx.st.messages[0].plain_length = read.plain_length;
          fx.st.messages[0].may_hold_nul = read.may_hold_nul;
          fx.st.messages[0].may_hold_mark = read.may_hold_mark;
          // Only a body that needs no change must yield a stretch. For the others the reader may
          // note a shorter one or none, so nothing is asked of them. The mark line in front does
          // not excuse a zero: marks are told by may_hold_mark, not by the length.
          if (c.out == c.body) {
            EXPECT_GT(fx.st.messages[0].plain_length, 0);
          }
        }
        console_capture_begin();
        auto r = fx.write_all();
        console_capture_end();
        EXPECT_EQ(r.output, head + (clean ? "a [*T*% mark\r\n" : "") + c.out + "\r\n");
      }
    }
  }
}

// The writer searches a message for NULs and marks only where the reader saw
// one: wherever a long line's pieces end, what they hold is seen.
TEST(WriteMessage, ReaderSeesNulsAndMarksWhereverPiecesEnd) {
  const std::string head = "#: 5 S1/Gen\r\n    12-Mar-94  10:11:12\r\nSb: x\r\n";
  // Moving the start one byte at a time lets the end of a piece fall before, inside and after the
  // five bytes of the mark.
  for (size_t at = 150; at <= 170; ++at) {
    SCOPED_TRACE(at);
    for (const std::string& what : {"[*T*]"s, "\0"s, ""s}) {
      WriterFixture fx;
      fx.add(head + std::string(at, 'x') + what + " end\r\n\r\n", 5, -1, DISP_WRITTEN, 1);
      fx.finish();
      const MessageEntry read = first_as_read();
      // For the empty string what[0] is a NUL, which is valid to read and gives false here. The
      // NUL check below must compare whole strings for the same reason: by first character, the
      // empty case would look like the NUL case.
      EXPECT_EQ(read.may_hold_mark, what[0] == '[');
      EXPECT_EQ(read.may_hold_nul, what == "\0"s);
    }
  }
  // Among many short lines, read a stretch at a time: on any line of the
  // stretch, at either end of a line, and on a line the reader cuts out
  // because it begins as a reply note might ("* ", "T").
  for (int line = 0; line < 30; ++line) {
    for (const std::string& what : {"[*T*]"s, "\0"s, "["s}) {
      for (bool at_start : {true, false}) {
        SCOPED_TRACE(::testing::Message() << line << " " << at_start << " " << what.size());
        std::string body;
        for (int i = 0; i < 30; ++i) {
          std::string text = (i % 3 == 0   ? "* line "
                              : i % 3 == 1 ? "line "
                                           : "The line ") +
                             std::to_string(i);
          // The "x" in front changes how the line begins, so a line that started with "* " or "T"
          // no longer does. At the end the beginning stays as it was.
          if (i == line) text = at_start ? "x" + what + text : text + what;
          body += text + "\r\n";
        }
        WriterFixture fx;
        // A long message after it, so that the stretch ends at its header.
        fx.add(head + body + "\r\n" + "#: 6 S1/Gen\r\n    12-Mar-94  10:11:13\r\nSb: y\r\n" +
                   std::string(300, 'y') + "\r\n\r\n",
               5, -1, DISP_WRITTEN, 1);
        fx.finish();
        const MessageEntry read = first_as_read();
        // The expectation is taken from the finished body and not from what was inserted, because
        // a lone "[" forms "[*" with the asterisk of every third line.
        EXPECT_EQ(read.may_hold_mark, body.find("[*") != std::string::npos);
        EXPECT_EQ(read.may_hold_nul, what == "\0"s);
      }
    }
  }
}

// There are three outcomes: copied to the output, copied to the archive, or dropped yet marked as
// written, as duplicates and private messages are here. Aged messages with save_aged off are the
// exception, since they go nowhere and stay unwritten. Each case still counts as handled once.
TEST(WriteMessage, RoutesByDisposition) {
  struct Case {
    int disposition;
    bool save_aged;
    bool to_output, to_archive, done;
  } cases[] = {
      {DISP_WRITTEN, false, true, false, true},
      {DISP_UNDECIDED, false, true, false, true},
      {DISP_HELD, false, true, false, true},
      {DISP_MARKED, false, true, false, true},
      {DISP_AGED_BY_MESSAGE, true, false, true, true},
      {DISP_AGED_BY_REQUEST, true, false, true, true},
      {DISP_AGED_BY_THREAD, true, false, true, true},
      {DISP_AGED_BY_THREAD, false, false, false, false},
      {DISP_DUPLICATE, true, false, false, true},
      {DISP_NEWS_FLASH, true, false, false, true},
      {DISP_PRIVATE, true, false, false, true},
      {DISP_DELETED_BY_REQUEST, true, false, false, true},
  };
  for (const Case& c : cases) {
    WriterFixture fx;
    fx.add_short(5, -1, c.disposition, 0);
    fx.finish();
    fx.options.save_aged = c.save_aged;
    // Set beforehand so that a reset shows: only a message that reaches the output clears it,
    // while an archived or dropped one leaves it at 1.
    fx.st.writer.thread_break_flag = 1;
    console_capture_begin();
    auto r = fx.write_all(true);
    console_capture_end();
    // Held and marked messages carry their marks; the rest is the bare text.
    EXPECT_EQ(r.output.substr(0, 11), c.to_output ? "#: 5 S1/Gen" : "") << c.disposition;
    EXPECT_EQ(r.archive, c.to_archive ? written(5) : "") << c.disposition;
    EXPECT_EQ(fx.st.messages[0].written, c.done) << c.disposition;
    EXPECT_EQ(fx.st.writer.thread_break_flag, c.to_output ? 0 : 1) << c.disposition;
    EXPECT_EQ(fx.st.writer.handled_count, 1) << c.disposition;
  }
}

// With save_aged on but no archive passed to write_all, message 5 is passed over and must not use
// up the top mark. Message 6 gets it at offset 40, 11 characters of header plus 29 blanks.
TEST(WriteMessage, AgedWithoutArchiveIsLeftForLaterAndKeepsTheTopMark) {
  WriterFixture fx;
  fx.add_short(5, -1, DISP_AGED_BY_MESSAGE, 0);
  fx.add_short(6, -1, DISP_WRITTEN, 1);
  fx.finish();
  fx.options.thread_mark_style = MARK_TOP;
  fx.options.save_aged = 1;
  console_capture_begin();
  auto r = fx.write_all(false);
  console_capture_end();
  EXPECT_EQ(r.output, "#: 6 S1/Gen" + std::string(29, ' ') + "[*T*]\r\n\r\n");
  EXPECT_FALSE(fx.st.messages[0].written);
}

// The same two messages with an archive: 5 is now the first one written, so the mark goes with it
// and 6 comes out bare.
TEST(WriteMessage, AgedToArchiveTakesTheTopMark) {
  WriterFixture fx;
  fx.add_short(5, -1, DISP_AGED_BY_MESSAGE, 0);
  fx.add_short(6, -1, DISP_WRITTEN, 1);
  fx.finish();
  fx.options.thread_mark_style = MARK_TOP;
  fx.options.save_aged = 1;
  console_capture_begin();
  auto r = fx.write_all(true);
  console_capture_end();
  EXPECT_EQ(r.archive, "#: 5 S1/Gen" + std::string(29, ' ') + "[*T*]\r\n\r\n");
  EXPECT_EQ(r.output, written(6));
}

TEST(WriteMessage, HeldAndMarkedCountAndPointBack) {
  WriterFixture fx;
  fx.add_thread("Gen", 1);
  const std::string date = "\r\n    12-Mar-94  10:11:12\r\n";
  fx.add("#: 1 S1/Gen" + date, 1, -1, DISP_HELD, 1);
  fx.add("#: 2 S1/Gen" + date, 2, -1, DISP_MARKED, 2);
  fx.add("#: 3 S1/Gen" + date, 3, -1, DISP_MARKED, 3);
  fx.add("#: 4 S1/Gen" + date, 4, -1, DISP_HELD, 4);
  fx.finish();
  // The two totals add up to the 4 in "Message 1 of 4".
  fx.st.totals.held = 2;
  fx.st.totals.marked = 2;
  fx.options.navigation = 1;
  fx.options.mark_new_message = 0;
  console_capture_begin();
  auto r = fx.write_all();
  EXPECT_EQ(console_capture_end(), "1\r2\r3\r4\r");
  // Marked messages without "Mark new message" show no mark and are not
  // pointed back to, but still count and still point back themselves.
  const std::string d = "    12-Mar-94  10:11:12";
  const std::string b19(19, ' ');
  // A link is \x18 when its target is the message just before, and J with the target's sequence
  // otherwise. Message 2 points to held message 1 right above it. Messages 3 and 4 both give J1,
  // because the unmarked 2 and 3 are no targets. Message 1 has nothing to point back to and shows
  // a plain Thread.
  EXPECT_EQ(r.output, "#: 1 S1/Gen" + std::string(36, ' ') + "H[***] Message 1 of 4\r\n" + d +
                          std::string(30, ' ') + "Thread\r\n\r\n" + "#: 2 S1/Gen\r\n" + d + b19 +
                          "Prev=\x18" + std::string(5, ' ') + "Thread=\x18\r\n\r\n" +
                          "#: 3 S1/Gen\r\n" + d + b19 + "Prev=J1" + std::string(4, ' ') +
                          "Thread=J1\r\n\r\n" + "#: 4 S1/Gen" + std::string(36, ' ') +
                          "H[***] Message 4 of 4\r\n" + d + b19 + "Prev=J1" + std::string(4, ' ') +
                          "Thread=J1\r\n\r\n");
  EXPECT_EQ(fx.st.writer.held_written, 2);
  EXPECT_EQ(fx.st.writer.marked_written, 2);
  EXPECT_EQ(fx.st.writer.last_flagged_sequence, 4);
}

// Message 100 (sequence 1) with the given replies, written right after it.
struct RepliesFixture : WriterFixture {
  void build(const std::vector<int32_t>& replies) {
    add_short(100, -1, DISP_WRITTEN, 1);
    int32_t sequence = 2;
    // Sequences run on from the parent's 1, so the first reply gets 2. The navigating styles print
    // these numbers: the third reply of a list shows J4.
    for (int32_t number : replies) add_short(number, 100, DISP_WRITTEN, sequence++);
    finish();
  }
  // Writes all messages and returns what stands between the parent's bare text and those of the
  // replies, having checked both ends. For reply 101 in list style that leaves "* Reply:  101" and
  // an empty line. It works once per fixture, after build, because messages already written are
  // not written again.
  std::string notes(int16_t style) {
    options.reply_style = style;
    console_capture_begin();
    std::string out = write_all().output;
    console_capture_end();
    std::string expected_tail;
    for (size_t i = 1; i < st.messages.size(); ++i) expected_tail += written(st.messages[i].number);
    EXPECT_EQ(out.substr(0, written(100).size()), written(100));
    EXPECT_EQ(out.substr(out.size() - expected_tail.size()), expected_tail);
    return out.substr(written(100).size(), out.size() - written(100).size() - expected_tail.size());
  }
};

// Styles 0 and 6 give no notes, just as REPLY_NONE does, and so does a message without replies. In
// the navigating styles \x19 marks the reply that comes next in sequence, and the others show J
// and their sequence. One reply switches the wording to the singular.
TEST(ReplyNotes, EveryStyle) {
  struct Case {
    int16_t style;
    std::vector<int32_t> replies;
    std::string notes;
  } cases[] = {
      {REPLY_NONE, {101, 105, 230}, ""},
      {0, {101, 105, 230}, ""},
      {6, {101, 105, 230}, ""},
      {REPLY_COUNT, {101, 105, 230}, "There are 3 Replies.\r\n\r\n"},
      {REPLY_COUNT, {101}, "There is 1 Reply.\r\n\r\n"},
      {REPLY_LIST, {101, 105, 230}, "* Replies:  101, 105, 230\r\n\r\n"},
      {REPLY_LIST, {101}, "* Reply:  101\r\n\r\n"},
      {REPLY_NAVIGATE, {101, 105, 230}, "* Replies:  101-\x19, 105-J3, 230-J4\r\n\r\n"},
      {REPLY_NAVIGATE, {101}, "* Reply:  101-\x19\r\n\r\n"},
      {REPLY_DESCRIBE, {101, 105}, "There are 2 Replies.\r\n\r\n101-\x19\r\n105-J3\r\n\r\n"},
      {REPLY_DESCRIBE, {101}, "There is 1 Reply.\r\n\r\n101-\x19\r\n\r\n"},
      {REPLY_COUNT, {}, ""},
      {REPLY_LIST, {}, ""},
  };
  for (const Case& c : cases) {
    RepliesFixture fx;
    fx.build(c.replies);
    EXPECT_EQ(fx.notes(c.style), c.notes) << c.style << "/" << c.replies.size();
  }
}

// The heading takes 12 columns and an item its digits plus comma and blank. Five-digit items fill
// 12 + 7 * 7 = 61 columns after seven, so an eighth still goes on, reaching 68. Four-digit items
// stand at exactly 66 after nine, which is not yet past the limit, so a tenth follows.
TEST(ReplyNotes, ListWrapsAfterColumn66) {
  struct Case {
    int32_t first;
    int per_line;  // items that fit on each line
  } cases[] = {{10001, 8}, {1001, 10}};
  for (const Case& c : cases) {
    std::vector<int32_t> replies;
    for (int i = 0; i < 20; ++i) replies.push_back(c.first + i);
    std::string expected = "* Replies:  ";
    for (int i = 0; i < 20; ++i) {
      // The break comes after the previous item's comma and blank, so a wrapped line ends in ", ".
      // The 12 blanks line the items up under the first one.
      if (i > 0 && i % c.per_line == 0) expected += "\r\n" + std::string(12, ' ');
      expected += std::to_string(replies[i]) + (i < 19 ? ", " : "");
    }
    expected += "\r\n\r\n";
    RepliesFixture fx;
    fx.build(replies);
    EXPECT_EQ(fx.notes(REPLY_LIST), expected) << c.first;
  }
}

TEST(ReplyNotes, EveryReplyListedWithoutCap) {
  std::vector<int32_t> replies;
  for (int i = 0; i < 150; ++i) replies.push_back(1000 + i);
  RepliesFixture fx;
  fx.build(replies);
  std::string list = fx.notes(REPLY_LIST);
  size_t items = 0;
  for (size_t at = list.find(", "); at != std::string::npos; at = list.find(", ", at + 1)) ++items;
  // 150 items have 149 separators between them. One at a line break is counted too, as its blank
  // stays before the CR LF.
  EXPECT_EQ(items, 149u);
  EXPECT_EQ(list.substr(list.size() - 8), "1149\r\n\r\n");

  // A second fixture is needed because the first one's messages are now marked as written.
  RepliesFixture count;
  count.build(replies);
  EXPECT_EQ(count.notes(REPLY_COUNT), "There are 150 Replies.\r\n\r\n");
}

TEST(ReplyNotes, AgedAndDeletedRepliesAreNotListedButHandledAfterTheParent) {
  WriterFixture fx;
  fx.add_short(100, -1, DISP_WRITTEN, 1);
  fx.add_short(101, 100, DISP_WRITTEN, 2);
  fx.add_short(102, 100, DISP_AGED_BY_MESSAGE, 0);
  fx.add_short(103, 100, DISP_DELETED_BY_REQUEST, 0);
  fx.add_short(200, -1, DISP_WRITTEN, 3);
  // Each slot holds the index of a message in the order of adding. Message 200 has the second slot
  // but is written last, as the replies to 100 are dealt with first, in index order and not in
  // slot order.
  fx.thread_order = {0, 4, 3, 2, 1};
  fx.finish();
  fx.options.reply_style = REPLY_LIST;
  fx.options.save_aged = 1;
  console_capture_begin();
  auto r = fx.write_all(true);
  // The missing 4 is the deleted reply 103: it is counted as handled but shows no progress.
  EXPECT_EQ(console_capture_end(), "1\r2\r3\r5\r");
  EXPECT_EQ(r.output, written(100) + "* Reply:  101\r\n\r\n" + written(101) + written(200));
  EXPECT_EQ(r.archive, written(102));
  for (const MessageEntry& m : fx.st.messages) EXPECT_TRUE(m.written) << m.number;
}

// An aged reply is not counted for the note, so a parent with no other replies gets no "There is 1
// Reply." at all.
TEST(ReplyNotes, OnlyAgedRepliesWaitForTheirOwnSlots) {
  WriterFixture fx;
  fx.add_short(100, -1, DISP_WRITTEN, 1);
  fx.add_short(101, 100, DISP_AGED_BY_THREAD, 0);
  fx.add_short(200, -1, DISP_WRITTEN, 2);
  fx.thread_order = {0, 2, 1};
  fx.finish();
  fx.options.reply_style = REPLY_COUNT;
  fx.options.save_aged = 1;
  console_capture_begin();
  auto r = fx.write_all(true);
  console_capture_end();
  EXPECT_EQ(r.output, written(100) + written(200));
  EXPECT_EQ(r.archive, written(101));
}

TEST(ReplyNotes, NoneForEasyPlexFilesOrNewsFlashes) {
  // Each round has one reason for leaving notes out: parent 0 with detect_duplicates on, then
  // parent 100 with it off. Replies are not pulled forward either, so 300 comes after 400, in its
  // own slot.
  for (int32_t parent : {0, 100}) {
    WriterFixture fx;
    fx.add_short(parent, -1, DISP_WRITTEN, 1);
    fx.add_short(300, parent, DISP_WRITTEN, 3);
    fx.add_short(400, -1, DISP_WRITTEN, 2);
    fx.thread_order = {0, 2, 1};
    fx.finish();
    fx.options.reply_style = REPLY_LIST;
    fx.st.detect_duplicates = parent == 0;  // number 0 alone is enough
    console_capture_begin();
    auto r = fx.write_all();
    console_capture_end();
    EXPECT_EQ(r.output, written(parent) + written(400) + written(300)) << parent;
  }
}

TEST(WriteMessage, RepliesDepthFirstInParentIndexOrder) {
  // 1 <- 2, 1 <- 3, 2 <- 4, 3 <- 5, 4 <- 6; 7 stands alone between them.
  WriterFixture fx;
  fx.add_short(1, -1, DISP_WRITTEN, 1);
  fx.add_short(2, 1, DISP_WRITTEN, 2);
  fx.add_short(3, 1, DISP_WRITTEN, 5);
  fx.add_short(4, 2, DISP_WRITTEN, 3);
  fx.add_short(5, 3, DISP_WRITTEN, 6);
  fx.add_short(6, 4, DISP_WRITTEN, 4);
  fx.add_short(7, -1, DISP_WRITTEN, 7);
  // Slots two and three hold 5 and 4, yet both are already written when their slots come up, since
  // the whole chain under 1 is followed from the first slot. Message 7 is the only other one to be
  // written from its own slot.
  fx.thread_order = {0, 4, 3, 6, 1, 2, 5};
  fx.finish();
  fx.options.reply_style = REPLY_LIST;
  console_capture_begin();
  auto r = fx.write_all();
  console_capture_end();
  EXPECT_EQ(r.output, written(1) + "* Replies:  2, 3\r\n\r\n" + written(2) + "* Reply:  4\r\n\r\n" +
                          written(4) + "* Reply:  6\r\n\r\n" + written(6) + written(3) +
                          "* Reply:  5\r\n\r\n" + written(5) + written(7));
}

TEST(WriteMessage, AlreadyWrittenAndArchivedRepliesKeepTheChainOrder) {
  // 4 answers 1 but stands first in the Thread Index; 2 answers 1 and is aged;
  // 6 answers the aged 2, 5 answers 4.
  WriterFixture fx;
  fx.add_short(1, -1, DISP_WRITTEN, 3);
  fx.add_short(2, 1, DISP_AGED_BY_MESSAGE, 0);
  fx.add_short(3, 1, DISP_WRITTEN, 4);
  fx.add_short(4, 1, DISP_WRITTEN, 1);
  fx.add_short(5, 4, DISP_WRITTEN, 2);
  fx.add_short(6, 2, DISP_WRITTEN, 5);
  fx.thread_order = {3, 0, 1, 2, 4, 5};
  fx.finish();
  fx.options.reply_style = REPLY_LIST;
  fx.options.save_aged = 1;
  console_capture_begin();
  auto r = fx.write_all(true);
  EXPECT_EQ(console_capture_end(), "1\r2\r3\r4\r5\r6\r");
  // The written 4 is still listed under 1 but not written again; the aged 2
  // goes to the archive in its place in the chain, and 6 waits for its slot.
  EXPECT_EQ(r.output, written(4) + "* Reply:  5\r\n\r\n" + written(5) + written(1) +
                          "* Replies:  3, 4\r\n\r\n" + written(3) + written(6));
  EXPECT_EQ(r.archive, written(2));
}

// A writer that called itself for each reply would need 200000 nested calls here and could run out
// of stack.
TEST(WriteMessage, LongReplyChain) {
  // Each message answers the one before it.
  const int32_t n = 200000;
  WriterFixture fx;
  std::string expected;
  for (int32_t i = 1; i <= n; ++i) {
    // Message 1 names parent 0, which is not in the file, so the chain starts there.
    fx.add_short(i, i - 1, DISP_WRITTEN, i);
    expected += written(i);
  }
  fx.finish();
  console_capture_begin();
  auto r = fx.write_all();
  console_capture_end();
  EXPECT_EQ(r.output.size(), expected.size());
  // EXPECT_EQ would print both texts on a mismatch, nearly 4 million bytes each. The size check
  // above gives a readable first hint.
  EXPECT_TRUE(r.output == expected);
  EXPECT_EQ(fx.st.writer.handled_count, n);
}

// A message that names itself as parent is a loop of one, and following it must end after the
// first writing.
TEST(WriteMessage, SelfReplyIsWrittenOnce) {
  WriterFixture fx;
  fx.add_short(5, 5, DISP_WRITTEN, 1);
  fx.finish();
  console_capture_begin();
  auto r = fx.write_all();
  console_capture_end();
  EXPECT_EQ(r.output, written(5));
}

TEST(WriteMessage, OutOfMemoryLeavesTheMessageForLater) {
  WriterFixture fx;
  fx.add_short(5, -1, DISP_WRITTEN, 1);
  fx.finish();
  fault_arm_alloc("Buffer", 1);
  console_capture_begin();
  auto r = fx.write_all();
  EXPECT_EQ(console_capture_end(), "  Out of memory during Buffer allocation\n");
  fault_clear();
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(fx.st.totals.errors, 1);
  EXPECT_FALSE(fx.st.messages[0].written);

  console_capture_begin();
  r = fx.write_all();
  // The failed attempt used up count 1 without showing it, so the retry of the same message shows
  // 2.
  EXPECT_EQ(console_capture_end(), "2\r");
  EXPECT_EQ(r.output, written(5));
}

// Unlike a failed allocation, a failed read marks the message as written, so it is not tried
// again, and the run goes on with the next one.
TEST(WriteMessage, ReadBackFailureLosesOnlyThatMessage) {
  struct Case {
    const char* name;
    bool past_end;
    bool fault;
  } cases[] = {{"short read", true, false}, {"read error", false, true}};
  for (const Case& c : cases) {
    WriterFixture fx;
    fx.add_short(7, -1, DISP_WRITTEN, 1);
    fx.add_short(8, -1, DISP_WRITTEN, 2);
    // An offset far beyond the end of this small file makes the read come back short without any
    // fault armed.
    if (c.past_end) fx.st.messages[0].offset = 1000;
    fx.finish();
    if (c.fault) fault_arm(Fault::Read, 1);
    console_capture_begin();
    auto r = fx.write_all();
    // Both causes give the same report. The 13 equals the header's 11 characters and its CR LF,
    // without the closing empty line. Message 7 took count 1 unseen, so 8 shows 2.
    EXPECT_EQ(console_capture_end(), "  Error reading message file (#7, 13)\n2\r") << c.name;
    fault_clear();
    EXPECT_EQ(r.output, written(8)) << c.name;
    EXPECT_EQ(fx.st.totals.errors, 1) << c.name;
    EXPECT_TRUE(fx.st.messages[0].written) << c.name;
  }
}

}  // namespace
