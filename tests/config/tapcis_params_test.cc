/*
 * The tests write a parameter file to a scratch drive C, have the reader parse it, and check three
 * results: the return value, the captured console text and what is left in the global tapcis.
 * Lines that a test does not set contain their own number, so a value taken from the wrong place
 * names the line it came from. Files and environment variables must be in place before the
 * fixture's read() is called, because that call does the search, the parsing and the console
 * capture in one go.
 */
#include "config/tapcis_params.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/startup.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "test_support.h"

namespace {

// A parameter file of `count` lines, "line N" unless set.
struct Params {
  std::vector<std::string> lines;
  explicit Params(int count = 82) {
    for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
  }
  // Numbers count from 1, as in the expected texts, so number must lie between 1 and the count
  // given to the constructor. Returning the object lets calls be chained, even on a temporary.
  Params& set(int number, const std::string& text) {
    lines[static_cast<size_t>(number - 1)] = text;
    return *this;
  }
  // The last line gets its ending too, so a file of 82 lines has exactly 82 line ends.
  std::string text(const char* end = "\r\n") const {
    std::string s;
    for (const std::string& l : lines) s += l + end;
    return s;
  }
};

struct TapcisTest : ::testing::Test {
  ScratchDir dir;
  // Must stay declared after dir: members are initialized in declaration order, and this one needs
  // dir.path.
  DriveC drive{dir.path};
  std::string output;
  int read() {
    search_variable = "TAPPATH";
    console_capture_begin();
    int r = read_tapcis_parameters(&tapcis, search_variable);
    output = console_capture_end();
    return r;
  }
};

TEST_F(TapcisTest, TakesIdDirectoryAndForums) {
  Params p;
  p.set(12, "!70000,123;user").set(14, "C:\\TAPCIS\\ ").set(20, "Name:IBMPRO").set(22, "*");
  p.set(23, "MACPRO").set(25, "active?").set(26, "Forum:  AB   CD  x").set(28, "*yes");
  p.set(77, "x:a:b").set(79, " *");
  write_file(dir.file("PARAMS.CIS"), p.text());
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(tapcis.user_id, "70000,123");
  EXPECT_EQ(tapcis.message_directory, "C:\\TAPCIS\\ ");
  // Leading spaces after the colon count towards the eight characters: "  AB   CD  x" is cut to "
  // AB   C".
  const char* names[20] = {"IBMPRO", "MACPRO", "  AB   C", "line 29", "line 32"};
  bool active[20] = {true, false, true};
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    if (i < 5) {
      EXPECT_EQ(tapcis.forums[i].name, names[i]);
    } else if (i < 19) {
      EXPECT_EQ(tapcis.forums[i].name, "line " + std::to_string(20 + 3 * i));
    }
    EXPECT_EQ(tapcis.forums[i].active, active[i]);
    EXPECT_FALSE(tapcis.forums[i].processed);
  }
  EXPECT_EQ(tapcis.forums[19].name, "a:b");
}

TEST_F(TapcisTest, UserIdRules) {
  // One leading "!" is dropped, the text ends at the first semicolon, and at most 19 characters
  // are kept, not counting the dropped "!". Trailing blanks stay.
  struct Case {
    const char* line;
    const char* id;
  } cases[] = {
      {"!70000,123;comment", "70000,123"},
      {"70000,123 ;x", "70000,123 "},
      {"!!70000,1", "!70000,1"},
      {"1234567890123456789012345", "1234567890123456789"},
      {"!1234567890123456789012345", "1234567890123456789"},
      {";", ""},
      {"", ""},
      {"76543,210  \t", "76543,210  \t"},
  };
  for (const Case& c : cases) {
    write_file(dir.file("PARAMS.CIS"), Params().set(12, c.line).text("\n"));
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(tapcis.user_id, c.id) << c.line;
  }
}

TEST_F(TapcisTest, ForumNameRules) {
  // The name starts after the first colon, if there is one. It is cut to eight characters before
  // trailing blanks are removed: "ABC     X" becomes "ABC     " and then "ABC". The other order
  // would leave the blanks in.
  struct Case {
    const char* line;
    const char* name;
  } cases[] = {
      {"Name:ABC", "ABC"},
      {"IBMPRO", "IBMPRO"},
      {"LONGFORUMNAME", "LONGFORU"},
      {"ABC     X", "ABC"},
      {"a:b:c", "b:c"},
      {":", ""},
      {"", ""},
      {"N: ABC \t", " ABC"},
  };
  for (const Case& c : cases) {
    write_file(dir.file("PARAMS.CIS"), Params().set(20, c.line).text());
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(tapcis.forums[0].name, c.name) << c.line;
  }
}

TEST_F(TapcisTest, EightyOneLinesAreTooFew) {
  write_file(dir.file("PARAMS.CIS"), Params(81).set(12, "ID").text());
  EXPECT_EQ(read(), 1);
  EXPECT_EQ(output, "Error while reading TapCIS parameter file C:\\PARAMS.CIS\n");
  EXPECT_EQ(tapcis.user_id, "ID");  // what was read stays

  // The 82nd line may lack its line feed.
  std::string text = Params(82).text();
  write_file(dir.file("PARAMS.CIS"), text.substr(0, text.size() - 2));
  EXPECT_EQ(read(), 0);
}

TEST_F(TapcisTest, LongLinesCountTwice) {
  // 78 characters and CR LF come back as the line and an empty line.
  Params p(81);
  p.set(3, std::string(78, 'a')).set(11, "ID").set(13, "DIR");
  write_file(dir.file("PARAMS.CIS"), p.text());
  ASSERT_EQ(read(), 0);  // 81 lines in the file, 82 as read
  EXPECT_EQ(tapcis.user_id, "ID");
  EXPECT_EQ(tapcis.message_directory, "DIR");
}

TEST_F(TapcisTest, EveryReadStartsClean) {
  write_file(dir.file("PARAMS.CIS"), Params().set(20, "A").set(22, "*").text());
  ASSERT_EQ(read(), 0);
  tapcis.forums[0].processed = true;
  write_file(dir.file("PARAMS.CIS"), Params(30).text());
  EXPECT_EQ(read(), 1);
  EXPECT_EQ(tapcis.forums[0].name, "line 20");
  EXPECT_FALSE(tapcis.forums[0].active);
  EXPECT_FALSE(tapcis.forums[0].processed);
  EXPECT_EQ(tapcis.forums[5].name, "");
}

TEST_F(TapcisTest, FoundAlongTheSearchOrNamedByTapparams) {
  make_dir(dir.file("tapcis"));
  write_file(dir.file("tapcis/params.cis"), Params().set(12, "from tapcis").text());
  write_file(dir.file("tapcis/other.cis"), Params().set(12, "other").text());
  // The first directory does not exist, so the search has to go on to the second one.
  EnvVar tappath("TAPPATH", "C:\\NOWHERE;C:\\TAPCIS");
  {
    EnvVar none("TAPPARAMS", nullptr);
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(tapcis.user_id, "from tapcis");
  }
  EnvVar other("TAPPARAMS", "OTHER.CIS");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(tapcis.user_id, "other");
}

TEST_F(TapcisTest, NotFound) {
  EnvVar tappath("TAPPATH", nullptr);
  {
    EnvVar none("TAPPARAMS", nullptr);
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(output,
              "Unable to locate \"PARAMS.CIS\".  Specify the directory that contains this\n"
              "TapCIS file in environment variable TAPPATH or PATH.\n");
  }
  EnvVar other("TAPPARAMS", "MINE.CIS");
  EXPECT_EQ(read(), 1);
  EXPECT_EQ(output,
            "Unable to locate \"MINE.CIS\".  Specify the directory that contains this\n"
            "TapCIS file in environment variable TAPPATH or PATH.\n");
}

TEST_F(TapcisTest, FoundPathTooLongForAFullPath) {
  std::string host = dir.path;
  std::string dos = "C:";
  // Each part fits in eight characters, so only the total length can be refused: 2 for the drive,
  // 6 times 9 for the directories and 11 for "\PARAMS.CIS" make 67.
  for (const char* part :
       {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE", "FFFFFFFF"}) {
    host += std::string("/") + part;
    dos += std::string("\\") + part;
    make_dir(host);
  }
  write_file(host + "/PARAMS.CIS", Params().text());
  EnvVar tappath("TAPPATH", dos.c_str());
  EXPECT_EQ(read(), 1);
  EXPECT_EQ(output, "Bad filename for parameters: " + dos + "\\PARAMS.CIS\n");
}

TEST_F(TapcisTest, FoundButNotOpenable) {
  write_file(dir.file("PARAMS.CIS"), Params().text());
  // The file exists, so the search succeeds and the error has to come from opening it.
  fault_arm(Fault::Open, 1);
  EXPECT_EQ(read(), 1);
  fault_clear();
  EXPECT_EQ(output, "Unable to open Parameter file C:\\PARAMS.CIS\n");
}

}  // namespace
