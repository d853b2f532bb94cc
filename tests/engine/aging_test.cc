/*
 * Checks how aged messages reach the archive and how request lines change messages. The
 * pending-file tests run the sequence check_archive, open_pending, seal_pending, settle_pending on
 * a scratch drive C: and then look at which files are left and what they hold. The request tests
 * go from one action on one message up to whole request files applied to a ten-message table.
 * Their results are read back as strings with one digit for each message, so an expected value
 * shows both the messages that changed and those that had to stay as they were.
 */
#include "engine/aging.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/writer_fixture.h"
#include "platform/host_files.h"

namespace {

// A run with aged messages and applied requests seals its pending file and
// then replaces the message file, or does not; settling, now or in the next
// run, must leave each aged message in the archive exactly once.
struct SettleCase {
  const char* name;
  bool replaced;           // the message file was replaced after sealing
  const char* archive;     // before the run; nullptr: none yet
  const char* half_added;  // appended by an interrupted earlier settling
  const char* archive_after;
  bool tox_after;
};

// The first two cases differ only in whether F.$$$ was moved over F.MSG, so that alone must decide
// between adding the aged text and dropping it. Requests follow the same decision: F.TOX goes once
// they took effect and stays otherwise. A new archive starts with an empty line before the first
// aged message.
TEST(PendingFile, SettlesOnlyAReplacement) {
  const SettleCase cases[] = {
      {"replaced", true, "\r\nold\r\n", "", "\r\nold\r\naged\r\n", false},
      {"not replaced", false, "\r\nold\r\n", "", "\r\nold\r\n", true},
      {"new archive", true, nullptr, "", "\r\naged\r\n", false},
      {"settled twice", true, "\r\nold\r\n", "ag", "\r\nold\r\naged\r\n", false},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    DriveC drive(dir.path);
    EngineState st;
    write_file(dir.file("F.MSG"), "old messages\r\n");
    write_file(dir.file("F.$$$"), "new messages\r\n");
    write_file(dir.file("F.TOX"), "requests\r\n");
    if (c.archive) write_file(dir.file("F.AGE"), c.archive);
    // The base is the archive's length before the run, or -1 when there is no archive. For
    // "\r\nold\r\n" it is 7.
    int64_t base = 0;
    ASSERT_EQ(check_archive("C:\\F.AGE", &base), 0);
    EXPECT_EQ(base, c.archive ? static_cast<int64_t>(strlen(c.archive)) : -1);
    HostFilePtr pending;
    ASSERT_EQ(open_pending("C:\\F.AG$", &pending), 0);
    host_write(pending.get(), "aged\r\n", 6);
    ASSERT_EQ(seal_pending(st, &pending, "C:\\F.AG$", base, "C:\\F.MSG", "C:\\F.$$$", true), 0);
    if (c.replaced) rename(dir.file("F.$$$").c_str(), dir.file("F.MSG").c_str());
    // This has to come after sealing, so that the base is older than the half-added text. In
    // "settled twice" the base is 7 while the archive has grown to 9 bytes with "ag"; settling
    // must go back to 7 and add all 6 bytes of "aged\r\n", which gives 13. Appending at the end
    // would leave "agaged".
    if (c.archive) write_file(dir.file("F.AGE"), std::string(c.archive) + c.half_added);
    EXPECT_EQ(settle_pending(st, "C:\\F.MSG", "C:\\F.AG$", "C:\\F.AGE", "C:\\F.TOX"), 0);
    EXPECT_EQ(read_file(dir.file("F.AGE")), c.archive_after);
    EXPECT_EQ(file_exists(dir.file("F.TOX")), c.tox_after);
    EXPECT_FALSE(file_exists(dir.file("F.AG$")));
  }
}

// Closing the pending file without seal_pending stands for a run that broke off early. Settling
// still returns 0, but it creates no archive and keeps the requests for a later run.
TEST(PendingFile, UnsealedIsDropped) {
  ScratchDir dir;
  DriveC drive(dir.path);
  EngineState st;
  write_file(dir.file("F.MSG"), "old messages\r\n");
  write_file(dir.file("F.TOX"), "requests\r\n");
  HostFilePtr pending;
  ASSERT_EQ(open_pending("C:\\F.AG$", &pending), 0);
  host_write(pending.get(), "aged\r\n", 6);
  pending.reset();
  EXPECT_EQ(settle_pending(st, "C:\\F.MSG", "C:\\F.AG$", "C:\\F.AGE", "C:\\F.TOX"), 0);
  EXPECT_FALSE(file_exists(dir.file("F.AGE")));
  EXPECT_TRUE(file_exists(dir.file("F.TOX")));
  EXPECT_FALSE(file_exists(dir.file("F.AG$")));
}

// Letter case counts: 'L' with 'D' only sets the delete request mark, while 'l' with 'D' deletes
// like 'x' does, and action 'a' does nothing. Release turns a held message into a written one,
// clears just the mark of an undecided one and leaves an aged one alone.
TEST(ApplyTransaction, ActionTable) {
  struct Case {
    char modifier, action;
    int disposition, mark;
    int want_disposition, want_mark;
  } cases[] = {
      {'x', 'A', DISP_UNDECIDED, MSG_MARK_HOLD, DISP_AGED_BY_REQUEST, MSG_MARK_HOLD},
      {'L', 'A', DISP_HELD, MSG_MARK_NONE, DISP_AGED_BY_REQUEST, MSG_MARK_NONE},
      {'L', 'D', DISP_HELD, MSG_MARK_MARKED, DISP_HELD, MSG_MARK_DELETE_REQUEST},
      {'x', 'D', DISP_UNDECIDED, MSG_MARK_MARKED, DISP_DELETED_BY_REQUEST, MSG_MARK_MARKED},
      {'l', 'D', DISP_UNDECIDED, MSG_MARK_NONE, DISP_DELETED_BY_REQUEST, MSG_MARK_NONE},
      {'x', 'H', DISP_WRITTEN, MSG_MARK_NONE, DISP_HELD, MSG_MARK_NONE},
      {'x', 'R', DISP_HELD, MSG_MARK_HOLD, DISP_WRITTEN, MSG_MARK_NONE},
      {'x', 'R', DISP_UNDECIDED, MSG_MARK_DELETE_REQUEST, DISP_UNDECIDED, MSG_MARK_NONE},
      {'x', 'R', DISP_AGED_BY_REQUEST, MSG_MARK_MARKED, DISP_AGED_BY_REQUEST, MSG_MARK_MARKED},
      {'x', 'a', DISP_UNDECIDED, MSG_MARK_NONE, DISP_UNDECIDED, MSG_MARK_NONE},
      {'x', 'Z', DISP_HELD, MSG_MARK_HOLD, DISP_HELD, MSG_MARK_HOLD},
  };
  for (const Case& c : cases) {
    EngineState st;
    MessageEntry m;
    m.disposition = static_cast<uint8_t>(c.disposition);
    m.mark = static_cast<uint8_t>(c.mark);
    st.messages.push_back(m);
    st.index.push_back(0);
    apply_transaction(st, c.modifier, c.action, 0);
    EXPECT_EQ(st.messages[0].disposition, c.want_disposition) << c.modifier << c.action;
    EXPECT_EQ(st.messages[0].mark, c.want_mark) << c.modifier << c.action;
  }
}

// A request line: scope, modifier and action, blanks to column 10, the number
// right-aligned in columns 11 to 18, the position from column 19.
std::string request(const char* letters, int32_t number, int position) {
  char line[64];
  // The widths 3, 7 and 8 add up to 18, which puts the position at column 19. Message 471 at
  // position 8 gives a line of 19 characters, the shortest that still names a message.
  snprintf(line, sizeof line, "%-3s%7s%8d%d", letters, "", static_cast<int>(number), position);
  return line;
}

// Messages in reading order (position = slot + 1): thread A holds 47, 100,
// 300, 301, 302 and 471; thread B holds 200, 400 and 500 twice (an EasyPlex
// file keeps both copies).
struct TransactionFixture : WriterFixture {
  // number, reading position (0-based), thread
  const std::vector<std::array<int32_t, 3>> layout = {
      {47, 0, 0},  {100, 1, 0}, {200, 2, 1}, {300, 3, 0}, {301, 4, 0},
      {302, 5, 0}, {400, 6, 1}, {471, 7, 0}, {500, 8, 1}, {500, 9, 1},
  };
  TransactionFixture() {
    add_thread("A");
    add_thread("B");
    for (const auto& [number, position, thread] : layout) {
      add_short(number, -1, DISP_UNDECIDED, position, thread);
    }
    finish();
  }
  // The state is kept between calls, so a second call on the same fixture builds on the
  // dispositions and marks left by the first.
  void apply(const std::string& text) {
    write_file(dir.file("IN.TOX"), text);
    HostFile* f = host_open("C:\\IN.TOX", OpenMode::Read);
    apply_transactions(st, f, "C:\\T.TOX");
    host_close(f);
  }
  // Dispositions in reading order, as one digit string ("A" for 10).
  std::string dispositions() const {
    std::string out;
    // The literal covers dispositions 0 to 10; a higher value needs a longer literal, or the index
    // runs past its characters.
    for (const MessageEntry& m : st.messages) out += "0123456789A"[m.disposition];
    return out;
  }
  std::string marks() const {
    std::string out;
    for (const MessageEntry& m : st.messages) out += static_cast<char>('0' + m.mark);
    return out;
  }
};

// In the expected strings 2 is aged, 7 deleted and 8 held, all by request. A message is named only
// if number and position agree: 471 counts at position 8 but not at 3, and position 10 picks the
// second copy of 500. Scope T spreads the action to the whole thread of the named message, so 300
// reaches positions 1, 2, 4, 5, 6 and 8.
TEST(ApplyTransactions, NamesMessagesByNumberAndPosition) {
  // These 16 characters make the next one fall on column 17. With "471" appended, columns 17 and
  // 18 give number 47 and column 19 gives position 1, not number 471.
  const std::string to_column_17 = "MxA" + std::string(13, ' ');
  struct Case {
    const char* name;
    std::string text;
    std::string dispositions;
  } cases[] = {
      {"aged by request", request("MxA", 471, 8) + "\r\n", "0000000200"},
      {"number at another position", request("MxA", 471, 3) + "\r\n", "0000000000"},
      {"absent number", request("MxA", 999, 1) + "\r\n", "0000000000"},
      {"second copy by position", request("MxD", 500, 10) + "\r\n", "0000000007"},
      {"thread scope", request("TxH", 300, 4) + "\r\n", "8808880800"},
      {"thread scope from other thread", request("TxA", 500, 9) + "\n", "0020002022"},
      {"unknown scope", request("XxA", 471, 8) + "\r\n" + request("mxA", 471, 8), "0000000000"},
      {"later line overrides", request("MxH", 100, 2) + "\n" + request("MxA", 100, 2) + "\n",
       "0200000000"},
      {"last line without line end", request("MxD", 47, 1), "7000000000"},
      {"number field ends at column 18", to_column_17 + "471", "2000000000"},
      {"leading blanks in position", to_column_17 + "47  1\r\n", "2000000000"},
      {"shorter than 19 names nothing", to_column_17 + "47\r\n", "0000000000"},
      {"empty and junk lines", "\r\n\r\nhello\r\n" + request("MxH", 200, 3) + "\r\n", "0080000000"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps earlier dispositions out of the comparison.
    TransactionFixture fx;
    fx.apply(c.text);
    EXPECT_EQ(fx.dispositions(), c.dispositions) << c.name;
  }
}

TEST(ApplyTransactions, DeleteRequestMarkSetThenReleased) {
  TransactionFixture fx;
  fx.apply(request("MLD", 301, 5) + "\r\n");
  EXPECT_EQ(fx.marks(), "0000300000");
  EXPECT_EQ(fx.dispositions(), "0000000000");
  // Both requests stand in one file, so the release must undo a mark set by the line just before
  // it.
  fx.apply(request("MLD", 301, 5) + "\r\n" + request("MxR", 301, 5) + "\r\n");
  EXPECT_EQ(fx.marks(), "0000000000");
}

TEST(ApplyTransactions, ReleaseOfAHeldMessage) {
  TransactionFixture fx;
  fx.st.messages[3].disposition = DISP_HELD;
  fx.st.messages[3].mark = MSG_MARK_HOLD;
  fx.apply(request("MxR", 300, 4) + "\r\n");
  EXPECT_EQ(fx.st.messages[3].disposition, DISP_WRITTEN);
  EXPECT_EQ(fx.st.messages[3].mark, MSG_MARK_NONE);
}

// Message 300 is taken out of both slot arrays but stays in the message table, so its digit is
// still shown. Neither the hold on its thread nor the request that names it directly may change
// that digit from 0.
TEST(ApplyTransactions, ThreadScopeCoversOnlySurvivingMessages) {
  TransactionFixture fx;
  // A duplicate is in no slot array.
  fx.st.thread_index = {0, 1, 2, 4, 5, 6, 7, 8, 9};
  fx.st.message_index = {0, 1, 2, 4, 5, 6, 7, 8, 9};
  fx.apply(request("TxH", 47, 1) + "\r\n" + request("MxA", 300, 4) + "\r\n");
  EXPECT_EQ(fx.dispositions(), "8800880800");
}

TEST(ApplyTransactions, OnlyTheFirstPieceOfALongLineIsARequest) {
  // The second piece of this 70-character line would read as a request for
  // message 471 at position 8.
  const std::string long_line = "Zx" + std::string(47, '-') + request("MxA", 471, 8);
  // The filler is 49 characters long, so the embedded request begins exactly where the second
  // piece does.
  TransactionFixture fx;
  fx.apply(long_line + "\r\n" + request("MxH", 47, 1) + "\r\n");
  // The 8 shows that reading picks up again at the next real line after the long one.
  EXPECT_EQ(fx.dispositions(), "8000000000");
  // A line that is a request keeps its effect whatever follows on it.
  fx.apply(request("MxA", 400, 7) + std::string(40, ' ') + request("MxA", 471, 8) + "\r\n");
  // The leading 8 is left from the first call; the new 2 is message 400, and 471 at position 8
  // stays 0.
  EXPECT_EQ(fx.dispositions(), "8000002000");
}

}  // namespace
