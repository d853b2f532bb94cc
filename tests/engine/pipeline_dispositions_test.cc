// End-to-end runs of the pipeline on what becomes of each message: duplicates,
// news flashes, private messages, aging into the archive, transaction
// requests, and the report lines that count them.
#include <gtest/gtest.h>

#include "engine/pipeline_fixtures.h"

namespace pipeline_test {
namespace {

// The mark starts at column 48 here and at 47 in the held form, whose leading H takes the extra
// column, so the brackets line up in both. The column is exact because the tests compare output
// text character by character.
std::string marked_header(const Msg& m, int n, int of) {
  return at_column(header_line(m), 48,
                   "[***] Message " + std::to_string(n) + " of " + std::to_string(of));
}
std::string held_header(const Msg& m, int n, int of) {
  return at_column(header_line(m), 47,
                   "H[***] Message " + std::to_string(n) + " of " + std::to_string(of));
}
// Builds the whole expected message by swapping the marked header line into the plain written
// form. The defaults of 1 of 1 fit outputs with a single marked message; with more, the caller
// must pass the real numbers, since they are part of the compared text.
std::string as_marked(const Msg& m, int n = 1, int of = 1) {
  return written(m, marked_header(m, n, of), date_line(m));
}
std::string as_held(const Msg& m, int n = 1, int of = 1) {
  return written(m, held_header(m, n, of), date_line(m));
}

TEST_F(PipelineTest, Duplicates) {
  // The copies share number 500 and differ only in their text, so the comparison shows which one
  // survived: the copy read last.
  const Msg first = msg(500).saying("First copy.");
  const Msg second = msg(500).saying("Second copy.");
  const Msg third = msg(500).saying("Third copy.");
  // One message in the EasyPlex section is enough to switch off duplicate removal for the whole
  // file, so both copies of 500 are expected back along with the mail, which sorts after them
  // although it was read between them.
  const Msg mail = msg(5, "Mail").in(0, "EasyPlex");
  struct Case {
    const char* name;
    std::string input;
    int16_t mark_new_duplicate;
    std::string expected;
    std::string report;
  };
  // A mark on an earlier copy moves to the survivor even when mark_new_duplicate is 0, and a hold
  // mark stays a hold mark when the option is 1. With no earlier mark, the option alone decides
  // whether the survivor is marked.
  const Case cases[] = {
      {"mark carried to the copy read last", text(first.marked(" H[***]")) + text(second), 1,
       as_held(second), "\r  Written: 1 message (1 held)\n  Deleted: 1 duplicate\n"},
      {"new duplicate marked", text(first) + text(second), 1, as_marked(second),
       "\r  Written: 1 message (1 marked, 0 held)\n  Deleted: 1 duplicate\n"},
      {"new duplicate left unmarked", text(first) + text(second), 0, written(second),
       "\r  Written: 1 message\n  Deleted: 1 duplicate\n"},
      {"mark passed along three copies", text(first.marked(" [***]")) + text(second) + text(third),
       0, as_marked(third), "\r  Written: 1 message (1 marked, 0 held)\n  Deleted: 2 duplicates\n"},
      {"none in a file with EasyPlex mail", text(first) + text(mail) + text(second), 1,
       written(first) + written(second) + written(mail), "\r  Written: 3 messages\n"},
      {"number 0 is never a duplicate", text(msg(0)) + text(msg(0).saying("Again.")), 1,
       written(msg(0)) + written(msg(0).saying("Again.")), "\r  Written: 2 messages\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptionSet options = plain_options();
    options.mark_new_duplicate = c.mark_new_duplicate;
    // Messages numbered 0 count as news flashes, which the plain options delete. Without saving
    // them the number 0 case would lose both messages before it could show that they are not taken
    // for duplicates of each other.
    options.news_flash = NEWS_SAVE;
    RunOutcome r = run(c.input, options);
    EXPECT_EQ(file("T.MSG"), CRLF + c.expected + SEPARATOR);
    EXPECT_EQ(report_of(r.console), c.report);
  }
}

TEST_F(PipelineTest, NewsFlashesByValueAndMark) {
  const Msg other = msg(100, "Cables");
  struct Case {
    int16_t news_flash;
    const char* mark;
    bool kept;
  };
  // Each setting protects a different set: NEWS_RECYCLE drops only unmarked flashes, NEWS_DELETE
  // drops those with the plain mark too but still spares held ones, and NEWS_SAVE drops none.
  const Case cases[] = {
      {NEWS_RECYCLE, "", false},       {NEWS_DELETE, "", false},       {NEWS_SAVE, "", true},
      {NEWS_RECYCLE, " [***]", true},  {NEWS_DELETE, " [***]", false}, {NEWS_SAVE, " [***]", true},
      {NEWS_RECYCLE, " H[***]", true}, {NEWS_DELETE, " H[***]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.news_flash) + c.mark);
    const Msg flash = msg(0, "News").marked(c.mark);
    OptionSet options = plain_options();
    options.news_flash = c.news_flash;
    RunOutcome r = run(text(flash) + text(other), options);
    // A kept flash is expected with the same kind of mark it came in with, so the expected text is
    // picked by the input mark.
    std::string flash_out = std::string(c.mark) == " [***]"    ? as_marked(flash)
                            : std::string(c.mark) == " H[***]" ? as_held(flash)
                                                               : written(flash);
    // The flash is read first but expected after the other message, so this checks its place in
    // the output as well as its survival.
    EXPECT_EQ(file("T.MSG"), CRLF + written(other) + (c.kept ? flash_out : "") + SEPARATOR);
    if (!c.kept) {
      EXPECT_EQ(report_of(r.console), "\r  Written: 1 message\n  Deleted: 1 news flash\n");
    }
  }
  // Two flashes with the same number 0 are reported as two news flashes and no duplicate, which
  // also covers the plural wording and a run that writes no messages.
  RunOutcome two = run(text(msg(0, "News")) + text(msg(0, "More news")), plain_options());
  EXPECT_EQ(report_of(two.console), "\r  Written: 0 messages\n  Deleted: 2 news flashes\n");
}

TEST_F(PipelineTest, PrivateMessagesDeletedOnRequest) {
  const Msg open_one = msg(100);
  const Msg secret = msg(101).privately();
  // A hold mark outranks the request to delete private messages: of the two private ones only 101
  // goes, hence 1 private in the report.
  const Msg held_secret = msg(102).privately().marked(" H[***]");
  OptionSet options = plain_options();
  std::string input = text(open_one) + text(secret) + text(held_secret);

  options.delete_private_message = 1;
  RunOutcome r = run(input, options);
  EXPECT_EQ(file("T.MSG"), CRLF + written(open_one) + as_held(held_secret) + SEPARATOR);
  EXPECT_EQ(report_of(r.console), "\r  Written: 2 messages (1 held)\n  Deleted: 1 private\n");

  // The same input with the option off brings 101 back, which shows that the option, and not the
  // private flag by itself, removed it.
  options.delete_private_message = 0;
  run(input, options);
  EXPECT_EQ(file("T.MSG"),
            CRLF + written(open_one) + written(secret) + as_held(held_secret) + SEPARATOR);
}

// Thread Alpha: 100 (40 days) and its reply 101 (10 days); thread Beta: 200
// (50 days) and its reply 201 (45 days); thread Gamma: the marked 300 (60 days).
class AgingTest : public PipelineTest {
 protected:
  const Msg a = msg(100, "Alpha").age(40);
  const Msg a_reply = msg(101, "Alpha", 100).age(10);
  const Msg b = msg(200, "Beta").age(50);
  const Msg b_reply = msg(201, "Beta", 200).age(45);
  const Msg g = msg(300, "Gamma").age(60).marked(" [***]");
  // The order is mixed on purpose for the comparison: reply 201 comes before its parent 200, while
  // the expected files have each parent ahead of its reply.
  std::string input() const { return concat({b_reply, a, g, a_reply, b}); }
};

TEST_F(AgingTest, MessagesAndThreadsAgedIntoTheArchive) {
  struct Case {
    const char* name;
    float message_age;
    float thread_age;
    std::string kept;
    std::string archived;
    std::string aged_line;
  };
  // With a limit of 30 days, the message rule takes 100 (40), 200 (50) and 201 (45). The thread
  // rule takes a thread only when its newest message is too old: Beta's is 45, so both go, but
  // Alpha's is 10, so even 100 stays. With both rules, Beta is counted by thread first and 100 is
  // left for the message rule. An age of -1 turns a rule off, and the marked 300 is exempt
  // throughout.
  const Case cases[] = {
      {"by message", 30, -1, written(a_reply) + as_marked(g),
       written(a) + written(b) + written(b_reply), "     Aged: 3 by message\n"},
      {"by thread", -1, 30, written(a) + written(a_reply) + as_marked(g),
       written(b) + written(b_reply), "     Aged: 2 by thread\n"},
      {"thread rule first", 30, 30, written(a_reply) + as_marked(g),
       written(a) + written(b) + written(b_reply), "     Aged: 1 by message, 2 by thread\n"},
  };
  for (const Case& c : cases) {
    for (int16_t save_aged : {1, 0}) {
      SCOPED_TRACE(std::string(c.name) + (save_aged ? " saved" : " dropped"));
      // The archive is appended to, so a file left by the previous round would spoil the exact
      // comparison and also the check that no archive exists.
      host_remove("C:\\T.AGE");
      OptionSet options = plain_options();
      options.message_age = c.message_age;
      options.thread_age = c.thread_age;
      options.save_aged = save_aged;
      RunOutcome r = run(input(), options);
      EXPECT_EQ(file("T.MSG"), CRLF + c.kept + SEPARATOR);
      // Only the thread rule alone keeps 100 as well, which makes three messages written instead
      // of two.
      int written_count = c.kept == written(a_reply) + as_marked(g) ? 2 : 3;
      EXPECT_EQ(report_of(r.console), "\r  Written: " + std::to_string(written_count) +
                                          " messages (1 marked, 0 held)\n" + c.aged_line);
      // save_aged decides only where aged messages end up. They leave the message file and are
      // counted as aged either way.
      if (save_aged)
        EXPECT_EQ(file("T.AGE"), CRLF + c.archived);
      else
        EXPECT_FALSE(exists("T.AGE"));
    }
  }
}

TEST_F(AgingTest, ArchiveOnlyGrowsAndANewEmptyOneIsDropped) {
  OptionSet options = plain_options();
  options.save_aged = 1;
  // The oldest message is 60 days old, so the archive opened for this run receives nothing and
  // must not remain as an empty file.
  options.thread_age = 100;  // nothing is that old
  run(input(), options);
  EXPECT_FALSE(exists("T.AGE"));

  write_file(host("T.AGE"), "Older archive\r\n");
  run(input(), options);
  EXPECT_EQ(file("T.AGE"), "Older archive\r\n");

  options.thread_age = 30;
  run(input(), options);
  // The leading CRLF belongs only to a newly created archive; an existing one gets the messages
  // directly after its old content.
  EXPECT_EQ(file("T.AGE"), "Older archive\r\n" + written(b) + written(b_reply));
}

TEST_F(AgingTest, DeleteRequestMarkDeletesInsteadOfAging) {
  OptionSet options = plain_options();
  options.save_aged = 1;
  // A limit of 0 makes even the 10-day-old reply due. Message 100 is due as well, but its mark
  // turns aging into deletion, so it is missing from the archive and counted by request.
  options.message_age = 0;
  RunOutcome r = run(text(a.marked(" [*D*]")) + text(a_reply) + text(g), options);
  EXPECT_EQ(file("T.MSG"), CRLF + as_marked(g) + SEPARATOR);
  EXPECT_EQ(file("T.AGE"), CRLF + written(a_reply));
  EXPECT_EQ(report_of(r.console),
            "\r  Written: 1 message (1 marked, 0 held)\n  Deleted: 1 by request\n     Aged: 1 by "
            "message\n");
}

// Messages in reading position: 100 (1), 101 (2, answers 100), 102 (3,
// answers 101), 200 (4), held 201 (5).
class TransactionTest : public PipelineTest {
 protected:
  // The position in a request line counts messages in this order from 1, so reordering the list
  // would invalidate the positions used in the tests below.
  std::string input() const {
    return concat({msg(100, "Alpha"), msg(101, "Alpha", 100), msg(102, "Alpha", 101),
                   msg(200, "Beta"), msg(201, "Beta").marked(" H[***]")});
  }
};

TEST_F(TransactionTest, EveryActionAndScope) {
  const std::string unchanged = "\r  Written: 5 messages (1 held)\n";
  struct Case {
    const char* name;
    std::string requests;
    std::string report;
  };
  // A request applies only if both number and position match. Scope T reaches the whole thread
  // whichever member is named: holding through 101 holds 100, 101 and 102, which with 201 makes 4
  // held. For action D, the second field matters: x deletes in this run, while L leaves the
  // message in place and counted as written.
  const Case cases[] = {
      {"age a message", tox_line('M', 'x', 'A', 100, 1),
       "\r  Written: 4 messages (1 held)\n     Aged: 1 by request\n"},
      {"delete a message", tox_line('M', 'x', 'D', 200, 4),
       "\r  Written: 4 messages (1 held)\n  Deleted: 1 by request\n"},
      {"hold a message", tox_line('M', 'x', 'H', 200, 4), "\r  Written: 5 messages (2 held)\n"},
      {"release a held message", tox_line('M', 'x', 'R', 201, 5), "\r  Written: 5 messages\n"},
      {"delete request alone ages nothing", tox_line('M', 'L', 'D', 200, 4), unchanged},
      {"hold a thread", tox_line('T', 'x', 'H', 101, 2), "\r  Written: 5 messages (4 held)\n"},
      {"age a thread", tox_line('T', 'x', 'A', 102, 3),
       "\r  Written: 2 messages (1 held)\n     Aged: 3 by request\n"},
      {"delete a thread", tox_line('T', 'x', 'D', 100, 1),
       "\r  Written: 2 messages (1 held)\n  Deleted: 3 by request\n"},
      {"a later line overrides", tox_line('M', 'x', 'H', 200, 4) + tox_line('M', 'x', 'R', 200, 4),
       unchanged},
      {"wrong position", tox_line('M', 'x', 'A', 100, 2), unchanged},
      {"absent number", tox_line('M', 'x', 'A', 999, 1), unchanged},
      {"unknown scope", tox_line('X', 'x', 'A', 100, 1), unchanged},
      {"unknown action", tox_line('M', 'x', 'Z', 100, 1), unchanged},
      {"lower case", tox_line('m', 'x', 'a', 100, 1), unchanged},
      {"no position field", "MxA            100\r\n", unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run consumes the request file, so it has to be written again for every case.
    write_file(host("T.TOX"), c.requests);
    RunOutcome r = run(input(), plain_options());
    EXPECT_EQ(report_of(r.console), c.report);
    EXPECT_NE(r.console.find("Processing transactions...\r"), std::string::npos);
    // The file is removed even when none of its lines could be applied; otherwise the same
    // requests would come up again on the next run.
    EXPECT_FALSE(exists("T.TOX"));
  }
}

TEST_F(TransactionTest, HeldByRequestIsWrittenWithTheHoldMark) {
  write_file(host("T.TOX"), tox_line('M', 'x', 'H', 200, 4));
  run(input(), plain_options());
  const Msg b = msg(200, "Beta");
  // The expected header says 1 of 2 because 200 is written ahead of 201, which was already held.
  // The message is built without a mark, so the hold mark can only come from the request.
  EXPECT_NE(file("T.MSG").find(written(b, held_header(b, 1, 2), date_line(b))), std::string::npos);
}

TEST_F(TransactionTest, DeleteRequestMarkTakesEffectThroughAging) {
  // With L the request only marks 100, and the mark acts once aging reaches the message. At a
  // limit of 0 that is at once: 100 is deleted, 101, 102 and 200 are aged, and the held 201 stays,
  // which accounts for all five.
  write_file(host("T.TOX"), tox_line('M', 'L', 'D', 100, 1));
  OptionSet options = plain_options();
  options.message_age = 0;
  RunOutcome r = run(input(), options);
  EXPECT_EQ(report_of(r.console),
            "\r  Written: 1 message (1 held)\n  Deleted: 1 by request\n     Aged: 3 by message\n");
}

TEST_F(TransactionTest, FileLeftAloneWhenNotProcessed) {
  write_file(host("T.TOX"), tox_line('M', 'x', 'A', 100, 1));
  OptionSet options = plain_options();
  // Switched off, the request is neither applied nor thrown away: all five messages are written
  // and the file remains for a later run.
  options.process_transaction_file = 0;
  RunOutcome r = run(input(), options);
  EXPECT_EQ(report_of(r.console), "\r  Written: 5 messages (1 held)\n");
  EXPECT_TRUE(exists("T.TOX"));
}

TEST_F(PipelineTest, ReportLinesInEveryForm) {
  struct Case {
    const char* name;
    std::string input;
    std::string report;
  };
  // The parenthesis is left out when nothing is marked or held, names only the held count when no
  // message is marked, and gives both counts, even a zero, once one is marked. In the last case
  // the survivor is the second copy of 500, marked as a new duplicate.
  const Case cases[] = {
      {"one message", text(msg(100)), "\r  Written: 1 message\n"},
      {"marked only",
       concat({msg(100).marked(" [***]"), msg(101).marked(" [***]"), msg(102).marked(" [***]")}),
       "\r  Written: 3 messages (3 marked, 0 held)\n"},
      {"marked and held", concat({msg(100).marked(" [***]"), msg(101).marked(" H[***]")}),
       "\r  Written: 2 messages (1 marked, 1 held)\n"},
      {"held only", concat({msg(100).marked(" H[***]"), msg(101).marked(" H[***]")}),
       "\r  Written: 2 messages (2 held)\n"},
      {"every kind deleted",
       concat({msg(500), msg(500), msg(0, "News"), msg(300).privately(), msg(400)}),
       "\r  Written: 1 message (1 marked, 0 held)\n"
       "  Deleted: 1 duplicate, 1 news flash, 1 private, 1 by request\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for every case but matching only the last, whose fifth message is 400. The position
    // counts messages as read, including the duplicate, the flash and the private one that the
    // same run deletes.
    write_file(host("T.TOX"), tox_line('M', 'x', 'D', 400, 5));
    OptionSet options = plain_options();
    options.delete_private_message = 1;
    RunOutcome r = run(c.input, options);
    EXPECT_EQ(report_of(r.console), c.report);
  }
}

// A marked message counts as marked whether or not its mark is written.
TEST_F(PipelineTest, MarkedWithoutTheMarkWritten) {
  OptionSet options = plain_options();
  options.mark_new_message = 0;
  const Msg m = msg(100).marked(" [***]");
  RunOutcome r = run(text(m), options);
  // The header expected here is the plain one although the input header carried the mark, so the
  // report is the only trace of it.
  EXPECT_EQ(file("T.MSG"), CRLF + written(m) + SEPARATOR);
  EXPECT_EQ(report_of(r.console), "\r  Written: 1 message (1 marked, 0 held)\n");
}

}  // namespace
}  // namespace pipeline_test
