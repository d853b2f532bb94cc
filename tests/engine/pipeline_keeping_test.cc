// No message is lost to what the reader cannot read: damaged header blocks
// are carried through unchanged, years are read as people wrote them, and the
// work on shared message numbers stays in proportion to the file.
#include <string>
#include <vector>

#include "engine/pipeline_fixtures.h"

namespace pipeline_test {
namespace {

class KeepingTest : public PipelineTest {};

// Each kind of header block the reader cannot index, between placed
// messages: they follow the placed messages in file order, byte for byte.
TEST_F(KeepingTest, UnreadableMessagesAreKeptByteForByte) {
  const Msg a = msg(100, "Cables");
  const Msg b = msg(101, "Modems");
  const Msg reply = msg(102, "Cables", 100);
  const std::string date = date_line(a) + CRLF;
  const std::vector<std::string> broken = {
      "#: 200 General\r\n" + date + "Sb: no section\r\n\r\nbody\r\n",
      "#: 201 S1 General " + std::string(300, 'x') + "\r\nlong header, no slash\r\n",
      "#: 202 S1/General\r\n12-Jan-91\r\nSb: date without indent\r\n",
      "#: 203 S1/General\r\n    12 January 1991\r\nSb: date unreadable\r\n",
      "#: 204 S1/General\r\n" + date + "No subject line\r\n\tbody\x01 \r\n\r\n",
  };
  std::string input = text(b) + broken[0] + text(a) + broken[1] + broken[2] + text(reply) +
                      broken[3] + SEPARATOR + broken[4];
  OptionSet options = plain_options();
  options.save_backup = 0;
  RunOutcome r = run(input, options);
  for (const char* what :
       {"Section Number in message #200", "Section Name in message #201", "Date in message #202",
        "Month in message #203", "Subject in message #204"}) {
    EXPECT_NE(r.console.find(std::string("  Error locating ") + what + "\n"), std::string::npos)
        << what;
  }
  EXPECT_EQ(report_of(r.console),
            "\r  Written: 8 messages\n  Errors: 5\n  Original message file saved as C:\\T.BAK\n");
  EXPECT_EQ(file("T.BAK"), input);
  std::string kept;
  for (const std::string& m : broken) kept += m;
  const std::string first = CRLF + written(a) + written(reply) + written(b) + kept + SEPARATOR;
  EXPECT_EQ(file("T.MSG"), first);

  // Met again, kept again: the second run gives the same bytes.
  r = process(options);
  EXPECT_EQ(report_of(r.console),
            "\r  Written: 8 messages\n  Errors: 5\n  Original message file saved as C:\\T.BAK\n");
  EXPECT_EQ(file("T.MSG"), first);
}

// The last unreadable message of a file that does not end its last line gets
// a line end, so the separator stays a line and the next run finds it.
TEST_F(KeepingTest, AnUnreadableLastLineIsEndedBeforeTheSeparator) {
  const Msg a = msg(100);
  const std::string broken = "#: 300 S1/General\r\n    12-Jan-91  10:00\r\nno subject";
  OptionSet options = plain_options();
  run(text(a) + broken, options);
  const std::string first = CRLF + written(a) + broken + CRLF + SEPARATOR;
  EXPECT_EQ(file("T.MSG"), first);
  process(options);
  EXPECT_EQ(file("T.MSG"), first);
}

// Two-digit years 00 to 79 are this century: six messages of 2005 all stay,
// and their date lines are written as they were.
TEST_F(KeepingTest, TwoDigitYearsFrom2000AreRead) {
  std::string input;
  std::string expected = CRLF;
  for (int i = 0; i < 6; ++i) {
    Msg m = msg(500 + i, "Year " + std::to_string(i));
    std::string date = "    10-Dec-0" + std::to_string(i) + "  08:00:00";
    input += header_line(m) + CRLF + date + CRLF + subject_line(m) + CRLF + rest_of(m);
  }
  for (int i = 0; i < 6; ++i) {
    Msg m = msg(500 + i, "Year " + std::to_string(i));
    expected += written(m, header_line(m), "    10-Dec-0" + std::to_string(i) + "  08:00:00");
  }
  OptionSet options = plain_options();
  options.save_backup = 0;
  RunOutcome r = run(input, options);
  EXPECT_EQ(r.console.find("Error locating"), std::string::npos) << r.console;
  EXPECT_EQ(report_of(r.console), "\r  Written: 6 messages\n");
  EXPECT_EQ(file("T.MSG"), expected + SEPARATOR);
}

// News flashes kept with "News flash=Save", each answered: every reply to #0
// follows the first news flash placed, once, and the others follow in order.
TEST_F(KeepingTest, RepliesToSharedNumbersArePlacedOnce) {
  const Msg f1 = msg(0, "Flash one").in(2);
  const Msg f2 = msg(0, "Flash two").in(2);
  const Msg r1 = msg(10, "Flash one", 0).in(2).marked(" H[***]");
  const Msg r2 = msg(11, "Flash one", 0).in(2).marked(" H[***]");
  OptionSet options = plain_options();
  options.news_flash = NEWS_SAVE;
  RunOutcome r = run(concat({f1, r1, f2, r2}), options);
  EXPECT_EQ(report_of(r.console), "\r  Written: 4 messages (2 held)\n");
  const std::string out = file("T.MSG");
  size_t p1 = out.find("Flash one\r\n"), p10 = out.find("#: 10 "), p11 = out.find("#: 11 ");
  size_t p2 = out.find("Flash two\r\n");
  ASSERT_NE(p2, std::string::npos);
  EXPECT_LT(p1, p10);
  EXPECT_LT(p10, p11);
  EXPECT_LT(p11, p2);
  EXPECT_EQ(out.find("#: 10 ", p10 + 1), std::string::npos);
}

}  // namespace
}  // namespace pipeline_test

namespace pipeline_test {
namespace {

// Found by fuzzing: mark-like text right after the number took the number's
// last digit with it when the old marks were removed, so the next run read
// message #10 instead of #101.
TEST_F(KeepingTest, MarkLikeTextInTheHeaderKeepsTheNumber) {
  const Msg m = msg(101);
  const std::string header = "#: 101[*T*]x02 S1/General";
  OptionSet options = plain_options();
  run(header + CRLF + date_line(m) + CRLF + subject_line(m) + CRLF + rest_of(m), options);
  const std::string first = CRLF + written(m, header, date_line(m)) + SEPARATOR;
  EXPECT_EQ(file("T.MSG"), first);
  process(options);
  EXPECT_EQ(file("T.MSG"), first);
}

}  // namespace
}  // namespace pipeline_test

namespace pipeline_test {
namespace {

// Long host names sharing their 8.3 form with the file's companions stand
// beside it: a run that keeps an unreadable message, ages into the archive and
// applies requests leaves every one of them as it was.
TEST_F(KeepingTest, LongNamesBesideTheFileComeThroughUntouched) {
  const std::vector<std::string> companions = {"t.bakx", "t.toxic", "t.agenda", "t.ag$x", "t.$$$x"};
  for (const std::string& name : companions) write_file(host(name.c_str()), "kept: " + name);
  const Msg old = msg(100).age(400);
  const Msg fresh = msg(101, "Modems");
  const std::string broken = "#: 102 S1/General\r\n    no date\r\n";
  write_file(host("T.TOX"), tox_line('M', 'x', 'H', 101, 2));
  OptionSet options = plain_options();
  options.save_aged = 1;
  options.message_age = 30;
  options.save_backup = 1;
  for (int run_number = 0; run_number < 2; ++run_number) {
    SCOPED_TRACE(run_number);
    RunOutcome r =
        run_number == 0 ? run(text(old) + text(fresh) + broken, options) : process(options);
    for (const std::string& name : companions)
      EXPECT_EQ(file(name.c_str()), "kept: " + name) << name;
    EXPECT_NE(file("T.MSG").find(broken), std::string::npos);
  }
  EXPECT_NE(file("T.AGE").find("#: 100 "), std::string::npos);
}

}  // namespace
}  // namespace pipeline_test
