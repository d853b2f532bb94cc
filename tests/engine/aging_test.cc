#include "engine/aging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/writer_fixture.h"
#include "platform/host_files.h"

namespace {

const PendingPaths PATHS{"C:\\F.MSG", "C:\\F.AG$", "C:\\F.AGE", "C:\\F.TOX"};

FileContents requests_of(const char* dos_path) {
  FileContents c;
  HostInputPtr in(host_open_input(dos_path));
  EXPECT_TRUE(in && contents_of_open(in.get(), &c));
  return c;
}

// What a run that aged `aged` does before it replaces C:\F.MSG by C:\F.$$$:
// writes them to the pending file and seals it, with the transaction file
// C:\F.TOX recorded as applied when `with_requests`.
void seal_run(EngineState& st, const std::string& aged, int64_t base, bool with_requests) {
  HostOutputPtr pending;
  ASSERT_EQ(open_pending("C:\\F.AG$", "C:\\F.MSG", &pending), 0);
  host_write(pending.get(), aged.data(), aged.size());
  FileContents requests;
  if (with_requests) requests = requests_of("C:\\F.TOX");
  ASSERT_EQ(seal_pending(st, &pending, "C:\\F.AG$", base, "C:\\F.MSG", "C:\\F.$$$",
                         with_requests ? &requests : nullptr),
            0);
}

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
    int64_t base = 0;
    ASSERT_EQ(check_archive("C:\\F.AGE", &base), 0);
    EXPECT_EQ(base, c.archive ? static_cast<int64_t>(strlen(c.archive)) : -1);
    seal_run(st, "aged\r\n", base, true);
    if (c.replaced) rename(dir.file("F.$$$").c_str(), dir.file("F.MSG").c_str());
    if (c.archive) write_file(dir.file("F.AGE"), std::string(c.archive) + c.half_added);
    EXPECT_EQ(settle_pending(st, PATHS, SettleMode::Recovery), 0);
    EXPECT_EQ(read_file(dir.file("F.AGE")), c.archive_after);
    EXPECT_EQ(file_exists(dir.file("F.TOX")), c.tox_after);
    EXPECT_FALSE(file_exists(dir.file("F.AG$")));
  }
}

TEST(PendingFile, UnsealedIsDropped) {
  ScratchDir dir;
  DriveC drive(dir.path);
  EngineState st;
  write_file(dir.file("F.MSG"), "old messages\r\n");
  write_file(dir.file("F.TOX"), "requests\r\n");
  HostOutputPtr pending;
  ASSERT_EQ(open_pending("C:\\F.AG$", "C:\\F.MSG", &pending), 0);
  host_write(pending.get(), "aged\r\n", 6);
  pending.reset();
  EXPECT_EQ(settle_pending(st, PATHS, SettleMode::Recovery), 0);
  EXPECT_FALSE(file_exists(dir.file("F.AGE")));
  EXPECT_TRUE(file_exists(dir.file("F.TOX")));
  EXPECT_FALSE(file_exists(dir.file("F.AG$")));
}

std::string message(int number, const char* date, const char* subject = "Tomato blight") {
  return "#: " + std::to_string(number) + " S4/Vegetables\r\n    " + date + "\r\nSb: " + subject +
         "\r\nFm: Alice Grower 71234,567\r\nTo: All\r\n\r\nText of " + std::to_string(number) +
         ".\r\n\r\n";
}

// After a crash between the seal and the removal of the pending file, the
// user changes what the next run finds. Whatever the change, every aged
// message ends up once in the archive or in the message file, and the
// transaction file goes only when it is the one whose requests the file
// already shows.
TEST(PendingFile, SettlesByContentAfterAChange) {
  const std::string m1 = message(101, "12-Jan-91  14:33:21");
  const std::string m2 = message(102, "13-Jan-91  08:00:00");
  const std::string m3 = message(103, "14-Jan-91  09:10:11");
  const std::string m4 = message(104, "15-Jan-91  10:20:30");
  const std::string old_file = m1 + m2 + m3 + m4;
  const std::string new_file = "\r\n" + m1 + m4 + "\xff\r\n";
  const std::string aged = m2 + m3;  // the pending file's messages, in archive form
  const std::string archive = "\r\nearlier\r\n";
  struct Case {
    const char* name;
    std::string message_file;  // what the next run finds
    const char* half_added;    // of the aged messages, already in the archive
    bool new_requests;         // a new transaction file was written after the crash
    std::string archive_after;
    bool tox_after;
  };
  const Case cases[] = {
      {"replaced, nothing changed", new_file, "", false, archive + aged, false},
      {"replaced, then appended to", new_file + m4, "", false, archive + aged, false},
      {"replaced, then a subject edited",
       "\r\n" + m1 + message(104, "15-Jan-91  10:20:30", "Tomato blight (edited)") + "\xff\r\n", "",
       false, archive + aged, false},
      {"replaced, one aged message pasted back", new_file + m3, "", false, archive + m2, false},
      {"replaced, a new transaction file", new_file, "", true, archive + aged, true},
      {"backup put back after the append began", old_file, "#: 102", false, archive, true},
      {"backup put back, then edited", old_file + m4, "#: 102 S4", false, archive, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    DriveC drive(dir.path);
    EngineState st;
    write_file(dir.file("F.MSG"), old_file);
    write_file(dir.file("F.$$$"), new_file);
    write_file(dir.file("F.TOX"), "MxA      102       2\r\n");
    write_file(dir.file("F.AGE"), archive);
    seal_run(st, aged, static_cast<int64_t>(archive.size()), true);
    write_file(dir.file("F.MSG"), c.message_file);
    write_file(dir.file("F.AGE"), archive + c.half_added);
    if (c.new_requests) write_file(dir.file("F.TOX"), "MxH      101       1\r\n");
    EXPECT_EQ(settle_pending(st, PATHS, SettleMode::Recovery), 0);
    EXPECT_EQ(read_file(dir.file("F.AGE")), c.archive_after);
    EXPECT_EQ(file_exists(dir.file("F.TOX")), c.tox_after);
    EXPECT_FALSE(file_exists(dir.file("F.AG$")));
    EXPECT_EQ(st.totals.errors, 0);
  }
}

// NOTES.MSG and NOTES.TXT share their companions: a run on one settles what
// an interrupted run on the other left, against that other file.
TEST(PendingFile, SettlesAgainstTheFileItWasSealedFor) {
  ScratchDir dir;
  DriveC drive(dir.path);
  EngineState st;
  const std::string aged = message(102, "13-Jan-91  08:00:00");
  write_file(dir.file("F.MSG"), message(101, "12-Jan-91  14:33:21") + aged);
  write_file(dir.file("F.$$$"), "\r\n" + message(101, "12-Jan-91  14:33:21"));
  write_file(dir.file("F.TXT"), message(103, "14-Jan-91  09:10:11"));
  seal_run(st, aged, -1, false);
  rename(dir.file("F.$$$").c_str(), dir.file("F.MSG").c_str());
  const PendingPaths other{"C:\\F.TXT", "C:\\F.AG$", "C:\\F.AGE", "C:\\F.TOX"};
  EXPECT_EQ(settle_pending(st, other, SettleMode::Recovery), 0);
  EXPECT_EQ(read_file(dir.file("F.AGE")), "\r\n" + aged);
  EXPECT_FALSE(file_exists(dir.file("F.AG$")));
}

// A pending file an earlier version left (it recorded only whether requests
// were applied) is still settled after an upgrade.
TEST(PendingFile, SettlesTheEarlierForm) {
  ScratchDir dir;
  DriveC drive(dir.path);
  EngineState st;
  const std::string now = "\r\n" + message(101, "12-Jan-91  14:33:21");
  write_file(dir.file("F.MSG"), now);
  write_file(dir.file("F.TOX"), "MxA       102       2\r\n");
  uint64_t sum = 1469598103934665603ULL;
  for (unsigned char c : now) sum = (sum ^ c) * 1099511628211ULL;
  char header[160];
  snprintf(header, sizeof header, "WEFTSORT PENDING %020d %020d %016x %020zu %016llx %d\r\n", -1, 0,
           0, now.size(), static_cast<unsigned long long>(sum), 1);
  write_file(dir.file("F.AG$"), header + message(102, "13-Jan-91  08:00:00"));
  EXPECT_EQ(settle_pending(st, PATHS, SettleMode::Recovery), 0);
  EXPECT_EQ(read_file(dir.file("F.AGE")), "\r\n" + message(102, "13-Jan-91  08:00:00"));
  EXPECT_FALSE(file_exists(dir.file("F.TOX")));
  EXPECT_FALSE(file_exists(dir.file("F.AG$")));
}

// What cannot be settled stays for the next run and is said; a pending file
// this run sealed must still be there when it settles.
TEST(PendingFile, UnsettledIsKeptAndSaid) {
  ScratchDir dir;
  DriveC drive(dir.path);
  EngineState st;
  write_file(dir.file("F.MSG"), "old\r\n");
  EXPECT_EQ(settle_pending(st, PATHS, SettleMode::Recovery), 0);
  EXPECT_EQ(settle_pending(st, PATHS, SettleMode::AfterReplacement), 1);
  EXPECT_EQ(st.totals.errors, 1);
}

TEST(PendingFile, NewFilesTakeTheMessageFileMode) {
  ScratchDir dir;
  DriveC drive(dir.path);
  EngineState st;
  write_file(dir.file("F.MSG"), "old\r\n");
  write_file(dir.file("F.$$$"), "new\r\n");
  chmod(dir.file("F.MSG").c_str(), 0640);
  chmod(dir.file("F.$$$").c_str(), 0640);  // as the replacement gives it
  seal_run(st, "aged\r\n", -1, false);
  struct stat info;
  ASSERT_EQ(stat(dir.file("F.AG$").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  rename(dir.file("F.$$$").c_str(), dir.file("F.MSG").c_str());
  EXPECT_EQ(settle_pending(st, PATHS, SettleMode::AfterReplacement), 0);
  ASSERT_EQ(stat(dir.file("F.AGE").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(read_file(dir.file("F.AGE")), "\r\naged\r\n");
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
  void apply(const std::string& text) {
    write_file(dir.file("IN.TOX"), text);
    HostInput* f = host_open_input("C:\\IN.TOX");
    apply_transactions(st, f, "C:\\T.TOX");
    host_close(f);
  }
  // Dispositions in reading order, as one digit string ("A" for 10).
  std::string dispositions() const {
    std::string out;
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
