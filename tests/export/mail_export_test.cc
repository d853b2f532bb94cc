// The mail export of small capture files: every message once under its own
// header, replies linked as the reply notes link them, a date on every
// message, long lines quoted-printable, Message-IDs that name the file, what
// the reader cannot index still exported, a processed file giving the mail
// of its capture, and the file read left as it was.
#include "export/mail_export.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <map>
#include <string>
#include <vector>

#include "export/mail_fixture.h"

namespace mail_test {
namespace {

class MailExport : public ::testing::Test {
 protected:
  ScratchDir dir;
  DriveC drive{dir.path};
  EnvVar tz{"TZ", "UTC0"};

  Exported run(const std::string& bytes, const std::string& name = "KNIT.MSG") {
    write_file(dir.file(name), bytes);
    Exported e = export_mbox(dir, "C:\\" + name);
    EXPECT_EQ(read_file(dir.file(name)), bytes) << "the export changed the file it read";
    return e;
  }
};

// The Message-ID of message `number` of C:\KNIT.MSG.
std::string id_of(int number) {
  return "<" + std::to_string(number) + "." + mail_forum_id("C:\\KNIT.MSG") + "@forum.invalid>";
}

const Mail* mail_with(const Exported& e, const std::string& field, const std::string& value) {
  for (const Mail& m : e.mails)
    if (m.field(field) == value) return &m;
  return nullptr;
}

std::string body_of(const Exported& e, const std::string& message_id) {
  const Mail* m = mail_with(e, "Message-ID", message_id);
  return m == nullptr ? "<missing " + message_id + ">" : body_text(*m, true);
}

// A message as the capture file holds it; an empty `from` leaves out the
// sender's and recipient's lines and the text: header, date and subject only.
std::string message(int number, const std::string& subject, const std::string& date = "12",
                    const std::string& from = "Ann Purl 72457,1234",
                    const std::string& text = "Some text.") {
  std::string m = "#: " + std::to_string(number) + " S4/Patterns\r\n    " + date +
                  "-Jan-91  14:33:21\r\nSb: " + subject + "\r\n";
  if (!from.empty()) m += "Fm: " + from + "\r\nTo: All\r\n\r\n" + text + "\r\n\r\n";
  return m;
}
std::string short_message(int number, const std::string& subject, const std::string& date) {
  return message(number, subject, date, "");
}

const std::string QUESTION =
    "#: 4127 S4/Patterns\r\n"
    "    12-Jan-91  14:33:21\r\n"
    "Sb: Cable cast-on\r\n"
    "Fm: Ann Purl 72457,1234\r\n"
    "To: All\r\n"
    "\r\n"
    "How do I start a cable?\r\n";
const std::string ANSWER =
    "#: 4130 S4/Patterns\r\n"
    "    13-Jan-91  09:00:00\r\n"
    "Sb: #4127-Cable cast-on\r\n"
    "Fm: Bea Knit 71111,22\r\n"
    "To: Ann Purl 72457,1234\r\n"
    "\r\n"
    "With a cable needle.\r\n";

TEST_F(MailExport, AShortMessageKeepsItsOwnHeader) {
  // A message of header, date and subject alone ends where the next header
  // line begins; it must not take that message's number, and a number read
  // again keeps the copy read last.
  struct Case {
    const char* name;
    std::string file;
    std::map<int, std::string> subjects;  // what goes out, by number
  };
  const Case cases[] = {
      {"at the start",
       short_message(100, "Short one", "10") + message(101, "Next") + message(102, "Last"),
       {{100, "Short one"}, {101, "Next"}, {102, "Last"}}},
      {"in the middle",
       message(99, "First") + short_message(100, "Short one", "10") + message(101, "Next"),
       {{99, "First"}, {100, "Short one"}, {101, "Next"}}},
      {"at the end",
       message(99, "First") + message(101, "Next") + short_message(100, "Short one", "10"),
       {{99, "First"}, {101, "Next"}, {100, "Short one"}}},
      {"read again later",
       short_message(100, "Short one", "10") + message(101, "Next") + message(100, "Long one"),
       {{101, "Next"}, {100, "Long one"}}},
      {"the later copy",
       message(100, "Long one") + message(101, "Next") + short_message(100, "Short one", "10"),
       {{101, "Next"}, {100, "Short one"}}},
      {"before a repeated number",
       message(101, "Next") + short_message(100, "Short one", "10") + message(101, "Next again"),
       {{100, "Short one"}, {101, "Next again"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exported e = run(c.file);
    ASSERT_EQ(e.status, 0) << e.console;
    ASSERT_EQ(e.mails.size(), c.subjects.size()) << e.mbox;
    for (const Mail& m : e.mails) {
      int number = atoi(m.field("X-Forum-Number").c_str());
      ASSERT_EQ(c.subjects.count(number), 1u) << number;
      EXPECT_EQ(m.field("Subject"), c.subjects.at(number));
      EXPECT_EQ(m.field("Message-ID"), id_of(number));
      bool short_one = c.subjects.at(number) == "Short one";
      EXPECT_EQ(m.field("Date"),
                short_one ? "Thu, 10 Jan 1991 14:33:21 +0000" : "Sat, 12 Jan 1991 14:33:21 +0000");
      EXPECT_EQ(body_text(m, true), short_one ? "" : "Some text.\n");
    }
    EXPECT_EQ(e.counts.duplicates, static_cast<long>(3 - c.subjects.size()));
  }
}

TEST_F(MailExport, RepliesAreLinkedAsTheReplyNotesListThem) {
  struct Case {
    const char* name;
    std::string file;
    std::map<int, int> answers;  // linked replies: number -> number answered
    long threads;
  };
  const Case cases[] = {
      {"a subject that sorts before the parent's",
       message(100, "Zebra crossing") + message(101, "#100-Apple pie"),
       {{101, 100}},
       1},
      {"a reply read before its parent",
       message(101, "#100-Apple pie") + message(100, "Zebra crossing"),
       {{101, 100}},
       1},
      {"a news flash that answers a message",
       message(100, "Zebra crossing") + message(0, "#100-Apple pie"),
       {{0, 100}},
       1},
      {"a reply to a news flash", message(0, "News") + message(101, "#0-News"), {}, 2},
      {"a parent not in the file", message(101, "#55-Apple pie"), {}, 1},
      {"a message that answers itself", message(102, "#102-Apple pie"), {}, 1},
      {"two messages that answer each other",
       message(103, "#104-Apple pie") + message(104, "#103-Apple pie"),
       {{103, 104}},
       1},
      {"EasyPlex mail, whose numbers name no forum message",
       "#: 7 S0/EasyPlex\r\n    12-Jan-91  14:33:21\r\nSb: Mail\r\n" + message(100, "Zebra") +
           message(101, "#100-Zebra"),
       {},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exported e = run(c.file);
    ASSERT_EQ(e.status, 0) << e.console;
    std::map<int, int> answers;
    std::map<std::string, int> number_of;
    for (const Mail& m : e.mails)
      number_of[m.field("Message-ID")] = atoi(m.field("X-Forum-Number").c_str());
    for (const Mail& m : e.mails) {
      if (!m.has("In-Reply-To")) continue;
      EXPECT_EQ(m.field("References"), m.field("In-Reply-To"));
      answers[atoi(m.field("X-Forum-Number").c_str())] = number_of.at(m.field("In-Reply-To"));
    }
    EXPECT_EQ(answers, c.answers) << e.mbox;
    EXPECT_EQ(e.counts.threads, c.threads);
  }
  // The answered number stays visible when no link can be made.
  Exported e = run(message(101, "#55-Apple pie"));
  EXPECT_EQ(e.mails.at(0).field("X-Forum-Answers"), "55");
}

TEST_F(MailExport, EveryMessageHasADate) {
  // Text whose header cannot be read, and a message that ends before its date
  // line, show the date of the message before them, or the file's time.
  std::string file = "#: 98 no section here\r\nwords\r\n" + message(99, "First", "14") +
                     "#: 100 S4/Patterns\r\n" + "#: 101 no section\r\nmore words\r\n";
  write_file(dir.file("KNIT.MSG"), file);
  struct timeval times[2] = {{664372800, 0}, {664372800, 0}};  // 1991-01-20 12:00:00 UTC
  ASSERT_EQ(utimes(dir.file("KNIT.MSG").c_str(), times), 0);
  Exported e = export_mbox(dir, "C:\\KNIT.MSG");
  ASSERT_EQ(e.status, 0) << e.console;
  ASSERT_EQ(e.mails.size(), 4u);
  const char* dates[] = {"Sun, 20 Jan 1991 12:00:00 +0000", "Mon, 14 Jan 1991 14:33:21 +0000",
                         "Mon, 14 Jan 1991 14:33:21 +0000", "Mon, 14 Jan 1991 14:33:21 +0000"};
  const char* from_lines[] = {"Sun Jan 20 12:00:00 1991", "Mon Jan 14 14:33:21 1991",
                              "Mon Jan 14 14:33:21 1991", "Mon Jan 14 14:33:21 1991"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.mails[i].field("Date"), dates[i]);
    EXPECT_TRUE(e.mails[i].from_line.ends_with(from_lines[i])) << e.mails[i].from_line;
  }
  EXPECT_EQ(e.mails[2].field("Message-ID"), id_of(100));
  EXPECT_EQ(e.mails[3].field("Subject"), "Message #101: header not readable");
}

TEST_F(MailExport, ADateIsShownWithTheOffsetInForceThen) {
  EnvVar tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  Exported e = run(message(1, "Winter", "12") + "#: 2 S1/x\r\n    12-Jul-91  14:33:21\r\n" +
                   "Sb: Summer\r\n" + "#: 3 S1/x\r\n    31-Mar-91  02:30:00\r\nSb: Skipped\r\n");
  ASSERT_EQ(e.mails.size(), 3u);
  EXPECT_EQ(e.mails[0].field("Date"), "Sat, 12 Jan 1991 14:33:21 +0100");
  EXPECT_EQ(e.mails[1].field("Date"), "Fri, 12 Jul 1991 14:33:21 +0200");
  // An hour the clocks skipped: the moment the reader made of it, in the
  // wall clock the file gives.
  EXPECT_EQ(e.mails[2].field("Date"), "Sun, 31 Mar 1991 02:30:00 +0100");
}

TEST_F(MailExport, ALongLineGoesOutQuotedPrintableAndComesBackWhole) {
  // 1,400 bytes of text: a "From " where the first soft break falls, '=',
  // PC characters, blanks at its end.
  std::string line = std::string(75, 'x') + "From there ";
  while (line.size() < 1400) line += "a=b \x82\x84 ";
  line += "   ";
  std::string text = "Short line.\r\n" + line + "\r\nFrom the end.\r\n";
  Exported e = run(message(1, "Long", "12", "Ann Purl 72457,1234", text) + message(2, "Plain"));
  ASSERT_EQ(e.mails.size(), 2u);
  const Mail& m = e.mails[0];
  EXPECT_EQ(m.field("Content-Transfer-Encoding"), "quoted-printable");
  for (const std::string& raw : split_lines(m.raw_body)) {
    EXPECT_LE(raw.size(), 76u) << raw;
    EXPECT_NE(raw.compare(0, 5, "From "), 0) << raw;
  }
  std::string utf8_line;
  for (char c : line)
    utf8_line += c == '\x82' ? "\xc3\xa9" : c == '\x84' ? "\xc3\xa4" : std::string(1, c);
  EXPECT_EQ(body_text(m, true), "Short line.\n" + utf8_line + "\nFrom the end.\n");
  EXPECT_EQ(e.mails[1].field("Content-Transfer-Encoding"), "8bit");
}

TEST_F(MailExport, MessageIdsNameTheFileByItsPath) {
  make_dir(dir.file("D1"));
  make_dir(dir.file("D2"));
  std::string file = message(100, "Zebra") + message(101, "#100-Zebra");
  std::vector<std::string> ids[3];
  const char* paths[] = {"D1\\KNIT.MSG", "D2\\KNIT.MSG", "D1\\KNIT.MSG"};
  for (int k = 0; k < 3; ++k) {
    write_file(dir.file(std::string(paths[k]).replace(2, 1, "/")), file);
    Exported e = export_mbox(dir, std::string("C:\\") + paths[k]);
    for (const Mail& m : e.mails) ids[k].push_back(m.field("Message-ID"));
    ASSERT_EQ(ids[k].size(), 2u);
    EXPECT_EQ(e.mails[1].field("In-Reply-To"), ids[k][0]);
  }
  EXPECT_NE(ids[0][0], ids[1][0]);
  EXPECT_NE(ids[0][1], ids[1][1]);
  EXPECT_EQ(ids[0], ids[2]);  // the same on every export
  const std::string forum = mail_forum_id("C:\\D1\\KNIT.MSG");
  EXPECT_EQ(forum.substr(0, 5), "knit.");
  EXPECT_EQ(forum.size(), 17u);
  EXPECT_EQ(ids[0][0], "<100." + forum + "@forum.invalid>");
  EXPECT_EQ(mail_forum_id("C:\\d1\\knit.msg"), forum);
}

TEST_F(MailExport, NumbersSharedByManyMessagesAreToldApartByTheirDates) {
  Exported e = run(message(0, "News", "10") + message(0, "More news", "11") +
                   message(0, "Again", "11") + message(5, "Plain"));
  ASSERT_EQ(e.mails.size(), 4u);
  const std::string forum = mail_forum_id("C:\\KNIT.MSG");
  EXPECT_EQ(e.mails[0].field("Message-ID"), "<0.19910110143321." + forum + "@forum.invalid>");
  EXPECT_EQ(e.mails[1].field("Message-ID"), "<0.19910111143321." + forum + "@forum.invalid>");
  EXPECT_EQ(e.mails[2].field("Message-ID"), "<0.19910111143321.2." + forum + "@forum.invalid>");
  EXPECT_EQ(e.mails[3].field("Message-ID"), id_of(5));
}

TEST_F(MailExport, TextWhoseHeaderCannotBeReadGoesOutAsPlainTextAndIsCounted) {
  Exported e = run(QUESTION +
                   "\r\n#: 4128 no section here\r\n    12-Jan-91  15:00:00\r\n"
                   "Lost words\r\n\r\n" +
                   ANSWER);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.counts.messages, 3);
  EXPECT_EQ(e.counts.unreadable, 1);
  EXPECT_EQ(e.console, "  Error locating Section Number in message #4128\n");
  EXPECT_EQ(e.counts.threads, 2);
  const Mail* lost = mail_with(e, "Subject", "Message #4128: header not readable");
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->field("Message-ID"),
            "<unreadable.4128." + mail_forum_id("C:\\KNIT.MSG") + "@forum.invalid>");
  EXPECT_EQ(body_text(*lost, true),
            "#: 4128 no section here\n    12-Jan-91  15:00:00\nLost words\n");
  EXPECT_EQ(mail_with(e, "X-Forum-Number", "4130")->field("In-Reply-To"), id_of(4127));
}

TEST_F(MailExport, AProcessedFileGivesTheMailOfItsCapture) {
  // What a run with marks, links, reply notes and thread lines made of it.
  std::string processed =
      "\r\n* [*START-OF-THREAD*]\r\n\r\n"
      "#: 4127 S4/Patterns                    [*T*]  [***] @ Message 1 of 2\r\n"
      "    12-Jan-91  14:33:21                     Prev=J1     Thread=J1"
      "    Parent=J1\r\n"
      "Sb: Cable cast-on\r\nFm: Ann Purl 72457,1234\r\nTo: All\r\n\r\n"
      "How do I start a cable?\r\n\r\n* Reply:  4130\r\n\r\n" +
      ANSWER + "\r\n\xff\r\n";
  Exported plain = run(QUESTION + ANSWER);
  Exported again = run(processed);
  for (const std::string& id : {id_of(4127), id_of(4130)})
    EXPECT_EQ(body_of(again, id), body_of(plain, id)) << id;
  EXPECT_EQ(body_of(plain, id_of(4127)), "How do I start a cable?\n");
  EXPECT_NE(again.mbox.find("X-Forum-Section: S4/Patterns\nX-Forum-Number: 4127\n"
                            "X-Forum-Status: marked\n"),
            std::string::npos)
      << again.mbox;
  EXPECT_EQ(again.mails[0].field("Date"), plain.mails[0].field("Date"));
  EXPECT_EQ(again.counts.threads, 1);
}

TEST_F(MailExport, BodyLinesComeOutAsTheReaderReadsThem) {
  // A CR within a line is dropped and a NUL is a blank, as the reader has
  // them; a line longer than the reader's limit comes out whole; the blanks
  // and empty lines after the text's last line go.
  std::string long_line(400, 'k');
  std::string body = std::string("one\r two\r\nthree") + '\0' + "four  \r\n\r\n\r\n>From x\r\n" +
                     long_line + "\r\nFrom here\r\nend \t\r\n\r\n";
  Exported e = run(QUESTION + body);
  const Mail* m = mail_with(e, "Message-ID", id_of(4127));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->raw_body, "How do I start a cable?\none two\nthree four  \n\n\n>>From x\n" +
                             long_line + "\n>From here\nend\n");
  EXPECT_EQ(body_text(*m, true), "How do I start a cable?\none two\nthree four  \n\n\n>From x\n" +
                                     long_line + "\nFrom here\nend\n");
}

TEST_F(MailExport, SenderAndRecipientLinesThatAreNotSuchAreText) {
  // Without a "Fm: " line the reader takes the fourth and fifth lines for
  // the sender's and recipient's places; what they hold is the text.
  Exported e = run("#: 5 S1/x\r\n    12-Jan-91  14:33:21\r\nSb: Odd\r\nHello\r\nthere\r\nend\r\n");
  ASSERT_EQ(e.mails.size(), 1u);
  EXPECT_EQ(e.mails[0].field("From"), "unknown@forum.invalid");
  EXPECT_FALSE(e.mails[0].has("To"));
  EXPECT_EQ(body_text(e.mails[0], true), "Hello\nthere\nend\n");
}

}  // namespace
}  // namespace mail_test
