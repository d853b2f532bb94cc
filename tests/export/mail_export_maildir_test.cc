// The Maildir export run again into the same folder: only what is new
// arrives, a message whose text changed replaces its old file under the
// name and flags it has, the rest is left as it is; a delivery that fails
// leaves no file behind and is not counted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "export/mail_fixture.h"
#include "platform/faults.h"

namespace mail_test {
namespace {

namespace fs = std::filesystem;

std::string message(int number, const std::string& mark = "", const std::string& text = "Text.") {
  return "#: " + std::to_string(number) + " S1/General" + mark +
         "\r\n    12-Jan-91  14:33:21\r\nSb: Subject " + std::to_string(number) +
         "\r\nFm: Ann Purl 72457,1234\r\nTo: All\r\n\r\n" + text + "\r\n\r\n";
}

class MaildirExport : public ::testing::Test {
 protected:
  ScratchDir dir;
  DriveC drive{dir.path};
  EnvVar tz{"TZ", "UTC0"};
  std::string maildir = dir.file("Mail");

  void TearDown() override { fault_clear(); }

  // One export run of KNIT.MSG holding `text`, into the Maildir, as the
  // export command makes it for each run.
  Exported run(const std::string& text) {
    write_file(dir.file("KNIT.MSG"), text);
    MailDestination destination = maildir_at(maildir);
    return export_maildir("C:\\KNIT.MSG", &destination);
  }

  // Every file of new/ and cur/, by its name below the Maildir.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (const char* sub : {"new", "cur"})
      for (const std::string& name : list_dir(maildir + "/" + sub))
        out[std::string(sub) + "/" + name] = read_file(maildir + "/" + sub + "/" + name);
    return out;
  }
};

std::string key_of(int number) {
  return std::to_string(number) + "." + mail_forum_id("C:\\KNIT.MSG");
}

TEST_F(MaildirExport, NamesComeFromTheMessageIdAndTheMarks) {
  Exported e = run(message(1) + message(2, " [***]") + message(3, " H[***]"));
  ASSERT_EQ(e.status, 0) << e.console;
  auto f = files();
  std::vector<std::string> names;
  for (const auto& entry : f) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"cur/" + key_of(1) + ":2,S",
                                             "cur/" + key_of(3) + ":2,FS", "new/" + key_of(2)}));
  Mail m = parse_mail(f["new/" + key_of(2)]);
  EXPECT_EQ(m.field("Message-ID"), "<" + key_of(2) + "@forum.invalid>");
  EXPECT_EQ(e.counts.delivered, 3);
  EXPECT_TRUE(list_dir(maildir + "/tmp").empty());
}

TEST_F(MaildirExport, ASecondExportAddsOnlyWhatIsNew) {
  std::string first = message(1) + message(2) + message(3);
  ASSERT_EQ(run(first).counts.delivered, 3);
  // The mail reader has read one and flagged it: its name says so now.
  const std::string read_before = maildir + "/cur/" + key_of(2) + ":2,S";
  const std::string read_now = maildir + "/cur/" + key_of(2) + ":2,FS";
  fs::rename(read_before, read_now);
  auto before = files();

  Exported again = run(first);
  EXPECT_EQ(again.status, 0) << again.console;
  EXPECT_EQ(again.counts.messages, 3);
  EXPECT_EQ(again.counts.unchanged, 3);
  EXPECT_EQ(again.counts.delivered + again.counts.replaced, 0);
  EXPECT_EQ(files(), before);

  Exported more = run(first + message(4) + message(5, " [***]"));
  EXPECT_EQ(more.counts.delivered, 2);
  EXPECT_EQ(more.counts.unchanged, 3);
  auto after = files();
  EXPECT_EQ(after.size(), 5u);
  EXPECT_EQ(after.count("cur/" + key_of(2) + ":2,FS"), 1u);
  EXPECT_EQ(after.count("new/" + key_of(5)), 1u);
}

TEST_F(MaildirExport, AChangedTextReplacesItsFile) {
  run(message(1) + message(2));
  const std::string name = "cur/" + key_of(2) + ":2,S";
  auto before = files();
  Exported e = run(message(1) + message(2, "", "Text, mended."));
  EXPECT_EQ(e.counts.replaced, 1);
  EXPECT_EQ(e.counts.unchanged, 1);
  auto after = files();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[name].find("Text, mended.\n") != std::string::npos, true) << after[name];
  EXPECT_EQ(after["cur/" + key_of(1) + ":2,S"], before["cur/" + key_of(1) + ":2,S"]);
  EXPECT_TRUE(list_dir(maildir + "/tmp").empty());
}

TEST_F(MaildirExport, AFailedDeliveryLeavesNoFileAndIsNotCounted) {
  // The second message's file fails as it is written (its only write goes
  // out as it is closed), or as it is closed.
  for (Fault kind : {Fault::Write, Fault::Close}) {
    SCOPED_TRACE(fault_kind_name(kind));
    fs::remove_all(maildir);
    fault_clear();
    fault_arm(kind, 2);
    Exported e = run(message(1) + message(2) + message(3));
    fault_clear();
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.counts.messages, 1);
    EXPECT_EQ(e.counts.delivered, 1);
    EXPECT_NE(e.console.find("Unable to write " + maildir + "/tmp/"), std::string::npos)
        << e.console;
    EXPECT_TRUE(list_dir(maildir + "/tmp").empty());
    EXPECT_EQ(files().size(), 1u);
  }
}

}  // namespace
}  // namespace mail_test
