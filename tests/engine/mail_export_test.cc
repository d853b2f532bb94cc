// The mail export of small capture files: what the reader cannot index still
// goes out, a processed file gives the same mail as the capture it came from,
// long lines come out whole, and the file read is left as it was.
#include "engine/mail_export.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host_console.h"
#include "platform/host_files.h"
#include "test_support.h"

namespace {

struct Exported {
  int status = -1;
  ExportCounts counts;
  std::string mbox;
  std::string console;
};

// Runs the whole export once: the bytes go to KNIT.MSG on a scratch drive, the mail to a native
// file that is read back after its closing, and console text is caught on the way. The capture is
// compared afterwards with the bytes first written.
Exported export_capture(const std::string& bytes) {
  ScratchDir dir;
  DriveC drive(dir.path);
  write_file(dir.file("KNIT.MSG"), bytes);
  CodePageTable table;
  EXPECT_EQ(load_code_page_table(&table), 0);
  Exported out;
  HostInput* input = host_open_input("C:\\KNIT.MSG");
  HostOutput* mbox = host_create_native(dir.file("out.mbox").c_str());
  MailDestination destination;
  destination.mbox = mbox;
  console_capture_begin();
  out.status =
      export_message_file(input, "C:\\KNIT.MSG", table, &destination, &out.counts, nullptr);
  out.console = console_capture_end();
  host_close(input);
  EXPECT_EQ(host_close(mbox), 0);
  out.mbox = read_file(dir.file("out.mbox"));
  EXPECT_EQ(read_file(dir.file("KNIT.MSG")), bytes);
  return out;
}

// Finds the body by the start of its Message-ID, so a caller may give a prefix such as
// <unreadable. and gets the first match. The body begins after the next empty line. Body lines
// starting with From are expected as >From, so the search for the next separator does not stop
// inside the text.
std::string body_of(const std::string& mbox, const std::string& message_id) {
  size_t at = mbox.find("Message-ID: " + message_id);
  if (at == std::string::npos) return "<missing " + message_id + ">";
  size_t start = mbox.find("\n\n", at) + 2;
  size_t end = mbox.find("\nFrom ", start);
  // The newline before the next From line is kept, which is why expected bodies end in two
  // newlines: the last text line's own and the empty line's.
  return mbox.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

const std::string QUESTION =
    "#: 4127 S4/Patterns\r\n"
    "    12-Jan-91  14:33:21\r\n"
    "Sb: Cable cast-on\r\n"
    "Fm: Ann Purl 72457,1234\r\n"
    "To: All\r\n"
    "\r\n"
    "How do I start a cable?\r\n";
// The #4127- before the subject makes this a reply to QUESTION. Without that prefix both have the
// subject Cable cast-on in section 4 and so share one thread.
const std::string ANSWER =
    "#: 4130 S4/Patterns\r\n"
    "    13-Jan-91  09:00:00\r\n"
    "Sb: #4127-Cable cast-on\r\n"
    "Fm: Bea Knit 71111,22\r\n"
    "To: Ann Purl 72457,1234\r\n"
    "\r\n"
    "With a cable needle.\r\n";

TEST(MailExport, TextWhoseHeaderCannotBeReadGoesOutAsPlainTextAndIsCounted) {
  Exported e = export_capture(QUESTION +
                              "\r\n#: 4128 no section here\r\n    12-Jan-91  15:00:00\r\n"
                              "Lost words\r\n\r\n" +
                              ANSWER);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.counts.messages, 3);
  EXPECT_EQ(e.counts.unreadable, 1);
  EXPECT_EQ(e.console, "  Error locating Section Number in message #4128\n");
  // Question and answer make one thread, and the unreadable text adds one of its own.
  EXPECT_EQ(e.counts.threads, 2);
  EXPECT_NE(e.mbox.find("Subject: Message #4128: header not readable\n"), std::string::npos);
  EXPECT_EQ(body_of(e.mbox, "<unreadable."),
            "#: 4128 no section here\n    12-Jan-91  15:00:00\nLost words\n\n");
  EXPECT_NE(e.mbox.find("In-Reply-To: <4127.knit@forum.invalid>\n"), std::string::npos) << e.mbox;
}

TEST(MailExport, AProcessedFileGivesTheMailOfItsCapture) {
  // What a run with marks, links, reply notes and thread lines made of it.
  std::string processed =
      "\r\n* [*START-OF-THREAD*]\r\n\r\n"
      "#: 4127 S4/Patterns                    [*T*]  [***] @ Message 1 of 2\r\n"
      "    12-Jan-91  14:33:21                     Prev=J1     Thread=J1"
      "    Parent=J1\r\n"
      "Sb: Cable cast-on\r\nFm: Ann Purl 72457,1234\r\nTo: All\r\n\r\n"
      "How do I start a cable?\r\n\r\n* Reply:  4130\r\n\r\n" +
      ANSWER + "\r\n\xff\r\n";
  // Only bodies are compared here, since the [***] of the processed file shows in its
  // X-Forum-Status header. The reply note and the 0xFF line must leave no trace in the bodies.
  Exported plain = export_capture(QUESTION + ANSWER);
  Exported again = export_capture(processed);
  for (const char* id : {"<4127.knit@forum.invalid>", "<4130.knit@forum.invalid>"})
    EXPECT_EQ(body_of(again.mbox, id), body_of(plain.mbox, id)) << id;
  EXPECT_EQ(body_of(plain.mbox, "<4127.knit@forum.invalid>"), "How do I start a cable?\n\n");
  EXPECT_NE(again.mbox.find("X-Forum-Section: S4/Patterns\nX-Forum-Number: 4127\n"
                            "X-Forum-Status: marked\n"),
            std::string::npos)
      << again.mbox;
  EXPECT_EQ(again.counts.threads, 1);
}

// The 400 characters are read in several pieces, which must be joined without line ends between
// them. The line after them starts with From and gets a > in front, as mailbox files need.
TEST(MailExport, ALineLongerThanTheReadingLimitComesOutWhole) {
  std::string long_line(400, 'k');
  std::string capture = QUESTION + long_line + "\r\nFrom here on.\r\n";
  Exported e = export_capture(capture);
  EXPECT_EQ(body_of(e.mbox, "<4127.knit@forum.invalid>"),
            "How do I start a cable?\n" + long_line + "\n>From here on.\n\n");
}

// Quoting adds one > even where the line already starts with >From, so taking one off gives the
// text back. Blanks inside the body stay, as after four, while the last line loses its blank and
// tab.
TEST(MailExport, BodyLinesComeOutAsTheReaderCutsThem) {
  // A CR within a line is dropped and a NUL is a blank, as the reader has
  // them; the blanks and empty lines after the text's last line go.
  std::string body =
      std::string("one\r two\r\nthree") + '\0' + "four  \r\n\r\n\r\n>From x\r\nend \t\r\n\r\n";
  Exported e = export_capture(QUESTION + body);
  EXPECT_EQ(body_of(e.mbox, "<4127.knit@forum.invalid>"),
            "How do I start a cable?\none two\nthree four  \n\n\n>>From x\nend\n\n");
}

}  // namespace
