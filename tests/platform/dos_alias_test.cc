// Aliases made from the host name alone: the form, its stability from one
// build to the next (the literal aliases below are what profiles hold), the
// tail's room, and the report of names that come to the same DOS name.
#include "platform/dos_alias.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_files.h"
#include "test_support.h"

namespace {

TEST(DosAlias, ReadableBasisHashOfTheWholeNameTailAndExtension) {
  struct {
    const char* host;
    const char* alias;
  } const cases[] = {
      {"Garden 1993.msg", "GARG2A~1.MSG"},
      {"Garden 1990.msg", "GARKKT~1.MSG"},
      {"garden-1992.msg", "GARV6I~1.MSG"},
      {"birdwatching.messages", "BIR166~1.MES"},
      {"Bird Watching.messages", "BIRART~1.MES"},  // letter case and blanks count in the hash
      {"birds.msg", "BIRQXT~1.MSG"},
      {"My Archive", "MYAQL3~1"},
      {"x.messages", "XHEV~1.MES"},
      {"a+b.msg", "A_BFJJ~1.MSG"},
      {"caf\xc3\xa9.msg", "CAFSW5~1.MSG"},  // a UTF-8 sequence is one '_'
      {"BIRDS.MSG.OLD", "BIRSMW~1.OLD"},
      {"trailing.", "TRA56J~1"},
      {"   .msg", "4NU~1.MSG"},  // nothing readable: the hash alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.alias, hashed_alias(c.host, 1)) << c.host;
    EXPECT_TRUE(valid_short_name(c.alias)) << c.alias;
  }
}

TEST(DosAlias, ALongerTailTakesRoomFromTheReadableCharactersFirst) {
  struct {
    int tail;
    const char* alias;
  } const cases[] = {
      {1, "GARV6I~1.MSG"},   {9, "GARV6I~9.MSG"},    {10, "GAV6I~10.MSG"},
      {123, "GV6I~123.MSG"}, {1234, "V6I~1234.MSG"}, {123456, "V~123456.MSG"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.alias, hashed_alias("garden-1992.msg", c.tail)) << c.tail;
    EXPECT_TRUE(valid_short_name(c.alias)) << c.alias;
  }
}

TEST(DosAlias, ValidShortNames) {
  for (const char* name : {"GARDEN.MSG", "garden.msg", "X", "A.B", "$&#@!%`'.()-", "_^~.TXT"})
    EXPECT_TRUE(valid_short_name(name)) << name;
  for (const char* name : {"", ".MSG", "GARDENING.MSG", "GARDEN.MSGS", "GARDEN.", "A.B.C",
                           "MY FILE", "A+B.MSG", "caf\xc3\xa9"})
    EXPECT_FALSE(valid_short_name(name)) << name;
}

std::vector<NameCollision> reported;
void remember(const NameCollision& c) { reported.push_back(c); }

// Each case: the files of a directory (in the order written), and the one
// collision the listing reports as "holder keeps wanted, host_name is given".
TEST(DosAlias, NamesThatComeToOneDosNameAreReportedOnce) {
  struct Case {
    std::vector<std::string> files;
    NameCollision expected;
  } const cases[] = {
      {{"garden-336.msg", "garden-220.msg"},
       {"", "garden-336.msg", "GARU86~1.MSG", "garden-220.msg", "GARU86~2.MSG"}},
      {{"birds.msg", "BIRDS.MSG"}, {"", "birds.msg", "BIRDS.MSG", "BIRDS.MSG", "BIRQXT~1.MSG"}},
      {{"gardening.msg", "garqgv~1.msg"},
       {"", "gardening.msg", "GARQGV~1.MSG", "garqgv~1.msg", "GARQGV~2.MSG"}},
  };
  set_name_collision_reporter(remember);
  for (const Case& c : cases) {
    ScratchDir root;
    DriveC drive(root.path);
    for (const std::string& f : c.files) write_file(root.file(f), f);
    reported.clear();
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& f : c.files) {
        std::string shown;
        EXPECT_TRUE(host_dos_form(("C:\\" + f).c_str(), &shown)) << f;
      }
    }
    ASSERT_EQ(1u, reported.size()) << c.files[0];
    const NameCollision& got = reported[0];
    EXPECT_EQ(root.path, got.directory);
    EXPECT_EQ(c.expected.host_name, got.host_name);
    EXPECT_EQ(c.expected.wanted, got.wanted);
    EXPECT_EQ(c.expected.holder, got.holder);
    EXPECT_EQ(c.expected.given, got.given);
  }
  set_name_collision_reporter(nullptr);
}

}  // namespace
