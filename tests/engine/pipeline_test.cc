// End-to-end runs of the pipeline on small capture files: the new file and the
// console, byte for byte, for the orders, reply notes, thread marks and links,
// and the regeneration of a processed file.
#include "engine/pipeline.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "config/profile_file.h"
#include "engine/pipeline_fixtures.h"

namespace pipeline_test {
namespace {

// The reply is built with 100 as the message it answers, which is what puts the "* Reply:  101"
// note between the two messages in the new file.
TEST_F(PipelineTest, WritesTheNewFileAndReportsOnTheConsole) {
  Msg parent = msg(100);
  Msg reply = msg(101, "Cables", 100);
  OptionSet options;  // Name,Age and reply lists
  // With no backup asked for, the directory listing at the end can demand T.MSG alone.
  options.save_backup = 0;
  RunOutcome r = run("Text before the first message\r\n" + text(parent) + text(reply), options);

  EXPECT_EQ(r.result, 0);
  // The text ahead of the first header does not reach the new file, which opens with a bare CRLF
  // and closes with the separator line.
  EXPECT_EQ(file("T.MSG"),
            CRLF + written(parent) + "* Reply:  101\r\n\r\n" + written(reply) + SEPARATOR);
  // Progress texts end in a carriage return so that the next one overwrites them, and a row of
  // blanks wipes the last of them. The running count "1\r2\r" shows up twice, once for reading and
  // once for writing.
  EXPECT_EQ(r.console,
            "  Sort: Name,Age\n"
            "1\r2\r"
            "\r  2 messages read.\n"
            "Indexing...\r"
            "Sorting... \r"
            "Threading...\r"
            "Navigating...             \r"
            "             \r"
            "1\r2\r"
            "\r  Written: 2 messages\n");
  // An exact listing also catches a temporary file or backup left behind.
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"T.MSG"});
}

TEST_F(PipelineTest, SettingsLineNamesOrderArchivingAndLimits) {
  // Both limits are given so the line has to print a whole number as "30" and a fraction as "7.5".
  OptionSet options = plain_options();
  options.sort = SORT_SECTION_AGE;
  options.save_aged = 1;
  options.message_age = 30;
  options.thread_age = 7.5;
  RunOutcome r = run(text(msg(100)), options);
  // Cuts out the first console line with its newline. If no newline was printed, npos + 1 wraps to
  // 0 and the comparison fails on an empty string.
  EXPECT_EQ(r.console.substr(0, r.console.find('\n') + 1),
            "  Sort: Section,Age  Archiving  Message: 30 days  Thread: 7.5 days\n");
}

// Four threads in file order 300, 400, 100, 200, each of one message, chosen
// so that every order gives a different sequence.
TEST_F(PipelineTest, EverySortOrder) {
  // Ages run against names and sections: 40, 30, 20 and 15 days belong to Delta, Beta, Alpha and
  // Gamma, with Beta and Gamma in section 1 and the other two in section 2.
  const Msg beta = msg(300, "Beta").age(30).in(1);
  const Msg delta = msg(400, "Delta").age(40).in(2);
  const Msg gamma = msg(100, "Gamma").age(15).in(1);
  const Msg alpha = msg(200, "Alpha").age(20).in(2);
  struct Case {
    int16_t sort;
    const char* settings;
    std::vector<Msg> order;
  };
  // Age means oldest first, so SORT_AGE gives 40, 30, 20, 15. With the section ahead of it,
  // section 1 comes out as 30, 15 and then section 2 as 40, 20. A sort of 0 names no key on the
  // settings line, yet the threads come out by name.
  const Case cases[] = {
      {SORT_SECTION_NAME_AGE, "  Sort: Section,Name,Age\n", {beta, gamma, alpha, delta}},
      {SORT_NAME_AGE, "  Sort: Name,Age\n", {alpha, beta, delta, gamma}},
      {SORT_POSITION, "  Sort: Position\n", {beta, delta, gamma, alpha}},
      {SORT_AGE, "  Sort: Age\n", {delta, beta, alpha, gamma}},
      {SORT_SECTION_AGE, "  Sort: Section,Age\n", {beta, gamma, delta, alpha}},
      {0, "  Sort: \n", {alpha, beta, delta, gamma}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort);
    OptionSet options = plain_options();
    options.sort = c.sort;
    // The input order is the same for each case, and SORT_POSITION has to reproduce it.
    RunOutcome r = run(concat({beta, delta, gamma, alpha}), options);
    std::string expected = CRLF;
    for (const Msg& m : c.order) expected += written(m);
    EXPECT_EQ(file("T.MSG"), expected + SEPARATOR);
    EXPECT_EQ(r.console.substr(0, r.console.find('\n') + 1), c.settings);
  }
}

// A reply that the sort puts before its parent's thread still follows its
// parent, and a reply chain is written depth first.
TEST_F(PipelineTest, RepliesFollowTheMessageTheyAnswer) {
  const Msg a = msg(100, "Zeta");
  const Msg b = msg(200, "Beta");
  // Answers 100 under another subject, so the reply link and the thread it is sorted into pull in
  // different directions.
  const Msg c = msg(101, "Alpha", 100);
  const Msg d = msg(102, "Alpha", 101);
  OptionSet options = plain_options();
  run(concat({a, b, c, d}), options);
  // Thread order: Alpha (101, 102), Beta (200), Zeta (100); 101 answers 100
  // but comes first, so it is written at its own slot, and 102 after it.
  EXPECT_EQ(file("T.MSG"), CRLF + written(c) + written(d) + written(b) + written(a) + SEPARATOR);
}

// Every link of a long chain follows the one it answers, and a message with
// more replies than any fixed list would hold counts and lists them all.
TEST_F(PipelineTest, LongReplyChainsAndWideReplyLists) {
  OptionSet options = plain_options();
  options.reply_style = REPLY_LIST;
  std::vector<Msg> chain;
  // The parent is the number just before: i = 1 makes 1001 answer 1000. The first message passes
  // -1 and answers nothing.
  for (int i = 0; i < 3000; i++) chain.push_back(msg(1000 + i, "Chain", i ? 999 + i : -1));
  run(concat(chain), options);
  std::string expected = CRLF;
  for (int i = 0; i < 3000; i++) {
    expected += written(chain[i]);
    // Message i carries number 1000 + i and is answered by 1001 + i. The last one has no reply and
    // so no note.
    if (i + 1 < 3000) expected += "* Reply:  " + std::to_string(1001 + i) + "\r\n\r\n";
  }
  EXPECT_EQ(file("T.MSG"), expected + SEPARATOR);

  options.reply_style = REPLY_COUNT;
  std::vector<Msg> wide = {msg(1)};
  // Replies 2 to 151 all answer message 1, which makes 150 of them.
  for (int i = 0; i < 150; i++) wide.push_back(msg(2 + i, "Cables", 1));
  run(concat(wide), options);
  // Skips the opening CRLF (2 bytes) and the first message. The note is 26 bytes long: 22 for the
  // sentence and 4 for the two line ends.
  EXPECT_EQ(file("T.MSG").substr(2 + text(wide[0]).size(), 26), "There are 150 Replies.\r\n\r\n");
  // Comparing the total size shows that no reply was dropped or written twice and that no other
  // message got a note, without building the whole expected text.
  EXPECT_EQ(file("T.MSG").size(), 2 + concat(wide).size() + 26 + SEPARATOR.size());
}

TEST_F(PipelineTest, EveryReplyStyle) {
  const Msg parent = msg(100);
  const Msg first = msg(101, "Cables", 100);
  const Msg second = msg(102, "Cables", 100);
  struct Case {
    int16_t style;
    const char* two_replies;
    const char* one_reply;
  };
  // Style 0 behaves like REPLY_NONE. In the navigating styles 101, which directly follows the
  // parent, carries \x19, while 102, with 101 in between, carries J3. REPLY_DESCRIBE gives the
  // count first, then one such line per reply and a closing blank line.
  const Case cases[] = {
      {REPLY_NONE, "", ""},
      {0, "", ""},
      {REPLY_COUNT, "There are 2 Replies.\r\n\r\n", "There is 1 Reply.\r\n\r\n"},
      {REPLY_LIST, "* Replies:  101, 102\r\n\r\n", "* Reply:  101\r\n\r\n"},
      {REPLY_NAVIGATE, "* Replies:  101-\x19, 102-J3\r\n\r\n", "* Reply:  101-\x19\r\n\r\n"},
      {REPLY_DESCRIBE, "There are 2 Replies.\r\n\r\n101-\x19\r\n102-J3\r\n\r\n",
       "There is 1 Reply.\r\n\r\n101-\x19\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    OptionSet options = plain_options();
    options.reply_style = c.style;
    run(concat({parent, first, second}), options);
    EXPECT_EQ(file("T.MSG"), CRLF + written(parent) + c.two_replies + written(first) +
                                 written(second) + SEPARATOR);
    // The second run leaves out 102 to get the singular wording of the same style.
    run(concat({parent, first}), options);
    EXPECT_EQ(file("T.MSG"), CRLF + written(parent) + c.one_reply + written(first) + SEPARATOR);
  }
}

TEST_F(PipelineTest, EveryThreadMarkStyle) {
  const Msg a1 = msg(100, "Alpha");
  const Msg a2 = msg(101, "Alpha");
  const Msg b1 = msg(200, "Beta");
  const std::string start = "* [*START-OF-THREAD*]\r\n\r\n";
  // Expected form of a thread's first message: the mark sits at column 40 of the header line, and
  // the date line stays as it was.
  auto top = [](const Msg& m) {
    return written(m, at_column(header_line(m), 40, "[*T*]"), date_line(m));
  };
  struct Case {
    int16_t style;
    std::string expected;
  };
  // Alpha holds two messages, so a2 shows that neither kind of mark is repeated inside a thread.
  const Case cases[] = {
      {MARK_NONE, written(a1) + written(a2) + written(b1)},
      {MARK_TOP, top(a1) + written(a2) + top(b1)},
      {MARK_BETWEEN, start + written(a1) + written(a2) + start + written(b1)},
      {MARK_BOTH, start + top(a1) + written(a2) + start + top(b1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    OptionSet options = plain_options();
    options.thread_mark_style = c.style;
    // Beta comes first in the input but Alpha in the output, so the marks have to follow the
    // sorted threads and not the file order.
    run(concat({b1, a1, a2}), options);
    EXPECT_EQ(file("T.MSG"), CRLF + c.expected + SEPARATOR);
  }
}

// With the middle thread aged away, the start-of-thread lines do not pile up.
TEST_F(PipelineTest, NoTwoStartOfThreadLinesFollowEachOther) {
  const Msg a = msg(100, "Alpha").age(1);
  const Msg b = msg(200, "Beta").age(50);
  const Msg c = msg(300, "Gamma").age(1);
  const std::string start = "* [*START-OF-THREAD*]\r\n\r\n";
  OptionSet options = plain_options();
  options.thread_mark_style = MARK_BETWEEN;
  // Only Beta, at 50 days, is past the limit of 30. Two threads remain, and two start lines are
  // expected, not three.
  options.thread_age = 30;
  run(concat({a, b, c}), options);
  EXPECT_EQ(file("T.MSG"), CRLF + start + written(a) + start + written(c) + SEPARATOR);
}

// Thread Alpha: 100 and its reply 101; thread Beta: the held 200 and 201.
TEST_F(PipelineTest, NavigationLinksAndHeldMarks) {
  const Msg a = msg(100, "Alpha");
  const Msg reply = msg(101, "Alpha", 100);
  const Msg h1 = msg(200, "Beta").marked(" H[***]");
  // Sent under USER_ID, unlike h1, and its mark is expected with a trailing "@".
  const Msg h2 = msg(201, "Beta").marked(" H[***]").by(std::string("Me Myself ") + USER_ID);
  // The held mark goes to column 47 of the header line, followed by the message's place among the
  // marked ones: "of 2" counts h1 and h2, not the four messages in the file.
  auto held = [](const Msg& m, int n) {
    return at_column(
        header_line(m), 47,
        (n == 1 ? "H[***]" : "H[***]@") + std::string(" Message ") + std::to_string(n) + " of 2");
  };
  std::string input = concat({h1, h2, a, reply});
  OptionSet options = plain_options();

  // The "Message 1 of 2" numbering is expected even with navigation off; that option governs the
  // links on the date line.
  options.navigation = 0;
  RunOutcome r = run(input, options);
  EXPECT_EQ(file("T.MSG"), CRLF + written(a) + written(reply) +
                               written(h1, held(h1, 1), date_line(h1)) +
                               written(h2, held(h2, 2), date_line(h2)) + SEPARATOR);
  EXPECT_EQ(report_of(r.console), "\r  Written: 4 messages (2 held)\n");

  options.navigation = 1;
  run(input, options);
  // The first message of a thread has a bare "Thread" at column 53, having nothing above it in its
  // thread. Later ones point up with "Thread=".
  std::string a_date = at_column(date_line(a), 53, "Thread");
  // As a reply, 101 also gets a link to its parent at column 66.
  std::string reply_date =
      at_column(at_column(date_line(reply), 53, "Thread=" + UP), 66, "Parent=" + UP);
  std::string h1_date = at_column(date_line(h1), 53, "Thread");
  // Column 42 links back to the previous held message, h1. 201 answers nothing, so it has no
  // "Parent=" link.
  std::string h2_date = at_column(at_column(date_line(h2), 42, "Prev=" + UP), 53, "Thread=" + UP);
  EXPECT_EQ(file("T.MSG"), CRLF + written(a, header_line(a), a_date) +
                               written(reply, header_line(reply), reply_date) +
                               written(h1, held(h1, 1), h1_date) +
                               written(h2, held(h2, 2), h2_date) + SEPARATOR);
}

// Messages after the separator line are new and marked; processing the result
// again with the same options gives the same file back, marks, counts, links
// and notes regenerated rather than piled up.
TEST_F(PipelineTest, ProcessingAProcessedFileGivesItBack) {
  // The old part brings one held message and a body that contains the program's own marks as plain
  // text.
  std::vector<Msg> old_part = {
      msg(100, "Alpha"),
      msg(101, "Alpha", 100).marked(" H[***]"),
      msg(200, "Beta").saying("Body [***] and [*T*] text."),
  };
  std::vector<Msg> new_part = {
      msg(102, "Alpha", 101),
      msg(201, "Beta", 200),
      msg(300, "Gamma"),
  };
  OptionSet options;
  options.reset_message_mark = 0;
  options.thread_mark_style = MARK_BOTH;
  options.reply_style = REPLY_NAVIGATE;
  options.navigation = 1;
  run(concat(old_part) + SEPARATOR + concat(new_part), options);
  std::string first = file("T.MSG");
  // The four are the three messages after the separator and the held 101.
  EXPECT_NE(first.find("[***] Message 1 of 4"), std::string::npos);
  // Marks found in body text are written with "%" in place of the closing bracket, which keeps
  // them distinct from the generated ones.
  EXPECT_NE(first.find("Body [***% and [*T*% text."), std::string::npos);

  // Works on the T.MSG just written. The separator is now at its end, so nothing counts as new,
  // and the three marks in the report are those kept from the first run.
  RunOutcome again = process(options);
  EXPECT_EQ(file("T.MSG"), first);
  EXPECT_EQ(report_of(again.console), "\r  Written: 6 messages (3 marked, 1 held)\n");
}

TEST_F(PipelineTest, SkipsAFileUnchangedSinceItsLastProcessing) {
  // An empty profile is enough: the first run has to add the file's section and keys itself.
  write_file(host("WEFTSORT.INI"), "");
  ASSERT_EQ(open_profile(&profile, "WEFTSORT.INI", "PATH"), 0);
  OptionSet options = plain_options();
  options.compare_last_processing = 1;
  run(text(msg(100)), options);
  std::string processed = file("T.MSG");
  ASSERT_NE(get_profile_value(&profile, "File C:\\T.MSG", "Last processing"), nullptr);
  EXPECT_EQ(*get_profile_value(&profile, "File C:\\T.MSG", "Use higher level"), "");

  // Uses process() and not run(), since the file must stay exactly as the first pass left it for
  // the comparison to find no change.
  RunOutcome second = process(options);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(second.console, "  No changes since last processing, file skipped.\n");
  EXPECT_EQ(file("T.MSG"), processed);

  // Without the comparison the file is processed, and the record kept up.
  options.compare_last_processing = 0;
  RunOutcome third = process(options);
  EXPECT_NE(third.console.find("Written: 1 message\n"), std::string::npos);
  close_profile(&profile);
}

TEST_F(PipelineTest, NothingIsRecordedWithoutTheComparisonAndItsSection) {
  write_file(host("WEFTSORT.INI"), "");
  ASSERT_EQ(open_profile(&profile, "WEFTSORT.INI", "PATH"), 0);
  run(text(msg(100)), plain_options());
  // The profile started empty, so a missing section means the run did not add one.
  EXPECT_EQ(find_profile_section(&profile, "File C:\\T.MSG"), nullptr);
  close_profile(&profile);
}

TEST_F(PipelineTest, AFileWithoutMessagesIsLeftAlone) {
  // The old backup has to survive both settings, as a run that finds no messages neither replaces
  // nor removes it.
  write_file(host("T.BAK"), "an older backup");
  OptionSet options = plain_options();
  for (int16_t save_backup : {0, 1}) {
    options.save_backup = save_backup;
    RunOutcome r = run("no messages here\r\n", options);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.console,
              "  Sort: Name,Age\n\r  0 messages read.\n  File unmodified, no messages found.\n");
    EXPECT_EQ(file("T.MSG"), "no messages here\r\n");
    EXPECT_EQ(file("T.BAK"), "an older backup");
    EXPECT_FALSE(exists("T.$$$"));
  }
}

// A header without a section makes no message: the file counts as one
// without messages, processed (and recorded) like any other.
TEST_F(PipelineTest, AFileWhoseOnlyHeaderIsMalformed) {
  write_file(host("WEFTSORT.INI"), "");
  ASSERT_EQ(open_profile(&profile, "WEFTSORT.INI", "PATH"), 0);
  // The header lacks the "S1/" part that a section number is read from.
  const std::string content = "#: 100 General\r\n" + date_line(msg(100)) + "\r\nSb: Cables\r\n";
  const std::string start =
      "  Sort: Name,Age\n  Error locating Section Number in message #100\n"
      "\r  0 messages read.\n  File unmodified, no messages found.\n";
  OptionSet options = plain_options();
  options.compare_last_processing = 1;
  for (int16_t save_backup : {0, 1}) {
    SCOPED_TRACE(save_backup);
    options.save_backup = save_backup;
    // Emptied before each round. A value left from the first round would let the second be skipped
    // as unchanged, and would also satisfy the check below without anything being recorded.
    set_profile_value(&profile, "File C:\\T.MSG", "Last processing", "");
    RunOutcome r = run(content, options);
    EXPECT_EQ(r.console, save_backup ? start + "  Original message file unchanged\n" : start);
    EXPECT_EQ(file("T.MSG"), content);
    EXPECT_FALSE(exists("T.$$$"));
    const std::string* recorded = get_profile_value(&profile, "File C:\\T.MSG", "Last processing");
    ASSERT_NE(recorded, nullptr);
    EXPECT_NE(*recorded, "");
  }
  close_profile(&profile);
}

TEST_F(PipelineTest, BackupKeptOnlyWhenAskedOrOnErrors) {
  const Msg good = msg(100);
  // Has a valid header and date but no "Sb:" line, so the error concerns the subject alone.
  std::string broken = "#: 101 S1/General\r\n" + date_line(good) + "\r\nNo subject line\r\n\r\n";
  OptionSet options = plain_options();

  options.save_backup = 1;
  run(text(good), options);
  EXPECT_EQ(file("T.BAK"), text(good));

  options.save_backup = 0;
  run(text(good), options);
  // The backup of the run before was still there, so this run has to remove it and not merely
  // refrain from making one.
  EXPECT_FALSE(exists("T.BAK"));

  std::string input = text(good) + broken;
  RunOutcome r = run(input, options);
  EXPECT_NE(r.console.find("  Error locating Subject in message #101\n"), std::string::npos);
  // The error keeps the backup although save_backup is 0. The broken message still counts among
  // the two written.
  EXPECT_EQ(report_of(r.console),
            "\r  Written: 2 messages\n  Errors: 1\n  Original message file saved as C:\\T.BAK\n");
  EXPECT_EQ(file("T.BAK"), input);
  // The message that could not be parsed is passed through unchanged.
  EXPECT_EQ(file("T.MSG"), CRLF + written(good) + broken + SEPARATOR);
}

// The threads of this process, as the kernel lists them.
int thread_count() {
  // Stays 0 when the directory cannot be opened, which fails the checks for exactly one thread and
  // does not pass them by accident.
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Nothing the processing starts outlives it: no thread, no child, for a
// small file and for one long enough for every buffer and window, with and
// without a backup to remove.
TEST_F(PipelineTest, LeavesNoThreadOrChildBehind) {
  // Later counts of 1 mean something only if the test itself starts with a single thread.
  ASSERT_EQ(thread_count(), 1);
  std::string body(70, 'b');
  // Adds twelve more lines of 70 characters: 70 + 12 * 72 = 934 bytes per body, or about 7.5 MB
  // for 8000 messages.
  for (int i = 0; i < 12; ++i) body += "\r\n" + body.substr(0, 70);
  for (size_t messages : {size_t{3}, size_t{8000}}) {
    SCOPED_TRACE(messages);
    std::string input;
    // The first 40 messages satisfy i % 40 == i and start the topics; later ones answer the
    // starter of their topic. For i = 85 that is topic 5 and parent 1005. The run of 3 messages
    // has no replies.
    for (size_t i = 0; i < messages; ++i)
      input += text(msg(static_cast<int>(1000 + i), "Topic " + std::to_string(i % 40),
                        i % 40 == i ? -1 : static_cast<int>(1000 + i % 40))
                        .saying(body));
    for (int save_backup : {0, 1}) {
      OptionSet options = plain_options();
      options.save_backup = save_backup;
      RunOutcome r = run(input, options);
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(thread_count(), 1);
      // Cleared so that the ECHILD checked below must come from this waitpid call.
      errno = 0;
      // WNOHANG returns 0 for a child still running and its id for one that ended but was not
      // collected. Only -1 with ECHILD means there is no child at all.
      EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD);
    }
  }
}

}  // namespace
}  // namespace pipeline_test
