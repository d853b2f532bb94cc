// The file named is the file processed: long, blank-holding and case-twin host
// names each reach their own file under their own DOS name, the program's
// companion files are never taken for message files, names relative to a
// current directory off every drive are refused, and a bad drive mapping stops
// the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

// The leading "#: " and the trailing blank pin the whole number: 100 is found in "#: 100 S1/x" but
// not in "#: 1001 S1/x" or "#: 2100 S1/x".
bool holds_message(const std::string& text, int number) {
  return text.find("#: " + std::to_string(number) + " ") != std::string::npos;
}

TEST_F(RunTest, LongNamesSharingAnEightThreeFormEachKeepTheirMessages) {
  write_profile({"[Weftsort defaults]", "Save backup=No"});
  // Both names begin with the same eight characters, garden-1, and end in .msg, so cutting them to
  // eight and three would make them one name, GARDEN-1.MSG. The different captures show which file
  // a run really reached.
  write_file(dir.file("FORUMS/garden-1991.msg"), capture(1991));
  write_file(dir.file("FORUMS/garden-1992.msg"), capture(1992));

  RunResult r = run({"FORUMS/garden-1992.msg"});

  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\GARV6I~1.MSG\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Written: 2 messages"), std::string::npos) << r.output;
  // The file not named must keep its exact bytes. The processed one is checked by message number
  // instead, with 1991 as the number that could only have come from its neighbour.
  EXPECT_EQ(read_file(dir.file("FORUMS/garden-1991.msg")), capture(1991));
  std::string after = read_file(dir.file("FORUMS/garden-1992.msg"));
  EXPECT_TRUE(holds_message(after, 1992) && holds_message(after, 1993)) << after;
  EXPECT_FALSE(holds_message(after, 1991)) << after;
  // The exact listing also rules out a stray file created under the alias GARV6I~1.MSG: the alias
  // belongs to the DOS side, and the result goes back to the long host name. With "Save backup=No"
  // no backup joins the two.
  EXPECT_EQ(list_dir(dir.file("FORUMS")),
            (std::vector<std::string>{"garden-1991.msg", "garden-1992.msg"}));

  // By wildcard each is processed once, under its own alias.
  r = run({"FORUMS\\*"});
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\GARBWK~1.MSG\n"), std::string::npos) << r.output;
  // This is the alias the same file had when it was named directly, so the way a file is found
  // does not change its DOS name.
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\GARV6I~1.MSG\n"), std::string::npos) << r.output;
  EXPECT_TRUE(holds_message(read_file(dir.file("FORUMS/garden-1991.msg")), 1991));
  EXPECT_TRUE(holds_message(read_file(dir.file("FORUMS/garden-1992.msg")), 1992));
}

// What is keyed by a DOS name (a File section of the profile, the "Last
// processing" record) stays with its file when other files come and go: an
// alias is made from its own host name, not from its neighbours.
TEST_F(RunTest, AliasesSectionsAndRecordsStayWithTheirFilesWhenOthersComeAndGo) {
  // The File section is keyed by GARG2A~1.MSG, the alias of "Garden 1993.msg", and is written
  // before that file exists. "Compare last processing=Yes" is what makes the second run able to
  // skip unchanged files.
  write_profile({"[Weftsort defaults]", "Compare last processing=Yes", "Beep=Off",
                 "[File GARG2A~1.MSG]", "Description=the 1993 file"});
  write_file(dir.file("FORUMS/Garden 1993.msg"), capture(1993));
  write_file(dir.file("FORUMS/garden-1991.msg"), capture(1991));
  write_file(dir.file("FORUMS/BIRDS.MSG"), capture(100));
  make_dir(dir.file("FORUMS/My Archive"));
  write_file(dir.file("FORUMS/My Archive/garden-1992.msg"), capture(1992));
  // MYAQL3~1 is the alias of the directory "My Archive". Directories are aliased as files are, so
  // the second pattern depends on that name staying the same when "My Album" appears beside it.
  const std::vector<std::string> args = {"FORUMS\\*", "FORUMS\\MYAQL3~1\\*"};

  RunResult first = run(args);
  // The rest of the test compares a second run with this one, so it stops here if the first run
  // failed.
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(block_after(first.output, "Processing C:\\FORUMS\\GARG2A~1.MSG\n")
                  .starts_with("  the 1993 file\n"));
  // Kept as it stands after the first run, to be compared byte for byte with the beginning of the
  // profile after the second.
  std::string profile_after_first = read_file(dir.file("WEFTSORT.INI"));
  for (const char* path : {"C:\\FORUMS\\BIRDS.MSG", "C:\\FORUMS\\GARBWK~1.MSG",
                           "C:\\FORUMS\\GARG2A~1.MSG", "C:\\FORUMS\\MYAQL3~1\\GARV6I~1.MSG"})
    EXPECT_NE(profile_after_first.find(std::string("[File ") + path + "]\r\n"), std::string::npos)
        << path << "\n"
        << profile_after_first;

  // Names that sort before every one of them, sharing their readable
  // characters, and one file gone.
  write_file(dir.file("FORUMS/Garden 1990.msg"), capture(1990));
  write_file(dir.file("FORUMS/BIRDS-AND-BEES.MSG"), capture(200));
  make_dir(dir.file("FORUMS/My Album"));
  write_file(dir.file("FORUMS/My Archive/garden-1990.msg"), capture(1990));
  // Taking a neighbour away matters as much as adding one: an alias numbered by its place among
  // similar names would shift here, and the sections and records keyed by it would then belong to
  // other files.
  ASSERT_EQ(0, std::remove(dir.file("FORUMS/garden-1991.msg").c_str()));

  RunResult second = run(args);
  ASSERT_EQ(second.status, 0) << second.output;
  // Every file seen before has its name, its section and its record: the
  // record says it is unchanged.
  for (const char* path : {"C:\\FORUMS\\BIRDS.MSG", "C:\\FORUMS\\GARG2A~1.MSG",
                           "C:\\FORUMS\\MYAQL3~1\\GARV6I~1.MSG"}) {
    std::string block = block_after(second.output, std::string("Processing ") + path + "\n");
    EXPECT_TRUE(block.ends_with("  No changes since last processing, file skipped.\n"))
        << path << "\n"
        << second.output;
  }
  EXPECT_TRUE(block_after(second.output, "Processing C:\\FORUMS\\GARG2A~1.MSG\n")
                  .starts_with("  the 1993 file\n"));
  // The newcomers are processed under their own names, and the 1993 file's
  // section is not theirs.
  for (const char* path : {"C:\\FORUMS\\GARKKT~1.MSG", "C:\\FORUMS\\BIRZ98~1.MSG",
                           "C:\\FORUMS\\MYAQL3~1\\GAR5IJ~1.MSG"}) {
    std::string block = block_after(second.output, std::string("Processing ") + path + "\n");
    EXPECT_NE(block.find("Written: 2 messages"), std::string::npos) << path << "\n"
                                                                    << second.output;
    EXPECT_EQ(block.find("the 1993 file"), std::string::npos) << path;
  }
  // Four files match in FORUMS (BIRDS.MSG, BIRDS-AND-BEES.MSG, Garden 1990.msg and Garden
  // 1993.msg) and two in My Archive, which makes six. The three skipped as unchanged count too,
  // since their "Processing" line is printed before the skip.
  EXPECT_EQ(count_of(second.output, "Processing "), 6) << second.output;
  // The profile only grew: every section written by the first run is as it
  // was, the newcomers' records come after it.
  std::string profile_after_second = read_file(dir.file("WEFTSORT.INI"));
  EXPECT_TRUE(profile_after_second.starts_with(profile_after_first)) << profile_after_second;
  // No name had to give way to another.
  EXPECT_EQ(second.errors.find("has the DOS name"), std::string::npos) << second.errors;
}

TEST_F(RunTest, ANameThatMatchesNothingIsNotFoundNeverCutToAnother) {
  write_profile({"[Weftsort defaults]"});
  // These are the names a cut would reach: garden-1993.msg at eight characters is GARDEN-1.MSG,
  // and GARDEN.MESSAGES with a three-letter extension is GARDEN.MES. Processing either one in
  // place of the name given would alter the wrong file.
  write_file(dir.file("FORUMS/GARDEN-1.MSG"), capture(100));
  write_file(dir.file("FORUMS/GARDEN.MES"), capture(200));

  RunResult r = run({"FORUMS/garden-1993.msg", "!GARDEN.MESSAGES"});

  EXPECT_EQ(r.status, 3);
  // The whole output is compared, so nothing was processed. A plain name is reported in upper case
  // with its own slash, while a name after "!" is reported with the forum directory it was looked
  // for in.
  EXPECT_EQ(r.output, BANNER + "No files found matching \"FORUMS/GARDEN-1993.MSG\".\n" +
                          "File \"C:\\FORUMS\\GARDEN.MESSAGES\" does not exist.\n");
  EXPECT_EQ(read_file(dir.file("FORUMS/GARDEN-1.MSG")), capture(100));
  EXPECT_EQ(read_file(dir.file("FORUMS/GARDEN.MES")), capture(200));
}

TEST_F(RunTest, CaseTwinsAreTwoFiles) {
  write_profile({"[Weftsort defaults]"});
  // The upper-case twin is already a DOS name and keeps it, so birds.msg has to take an alias.
  // Captures 100 and 200 share no number checked here, which lets the checks below tell a mixed-up
  // write from a right one.
  write_file(dir.file("FORUMS/BIRDS.MSG"), capture(100));
  write_file(dir.file("FORUMS/birds.msg"), capture(200));

  RunResult r = run({"FORUMS/*"});

  EXPECT_EQ(count_of(r.output, "Processing "), 2) << r.output;
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\BIRDS.MSG\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\BIRQXT~1.MSG\n"), std::string::npos) << r.output;
  EXPECT_TRUE(holds_message(read_file(dir.file("FORUMS/BIRDS.MSG")), 100));
  EXPECT_TRUE(holds_message(read_file(dir.file("FORUMS/birds.msg")), 200));
  EXPECT_FALSE(holds_message(read_file(dir.file("FORUMS/birds.msg")), 100));
  EXPECT_EQ(list_dir(dir.file("FORUMS")), (std::vector<std::string>{"BIRDS.MSG", "birds.msg"}));
  // The twin that gave way is named on standard error, once.
  EXPECT_EQ(count_of(r.errors,
                     "/FORUMS, \"BIRDS.MSG\" has the DOS name BIRDS.MSG, so "
                     "\"birds.msg\" is BIRQXT~1.MSG\n"),
            1)
      << r.errors;

  // The exact host name picks its file.
  r = run({"FORUMS/birds.msg"});
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\BIRQXT~1.MSG\n"), std::string::npos) << r.output;
  EXPECT_EQ(count_of(r.output, "Processing "), 1) << r.output;
}

TEST_F(RunTest, CompanionFilesAreSkippedUntouched) {
  write_profile({"[Weftsort defaults]"});
  // Each file name is paired with the words the skip message uses for it. The article is part of
  // the words because it varies, as in "an archive" and "a backup".
  const std::vector<std::pair<std::string, std::string>> companions = {
      {"BIRDS.$$$", "a temporary"},
      {"BIRDS.AG$", "a pending aged"},
      {"BIRDS.AGE", "an archive"},
      {"BIRDS.BAK", "a backup"},
      {"BIRDS.TOX", "a transaction"}};
  for (const auto& c : companions) write_file(dir.file("FORUMS/" + c.first), capture(300));
  write_file(dir.file("FORUMS/GARDEN.BAK"), capture(400));
  auto skipped = [](const std::string& name, const std::string& kind) {
    return "File \"C:\\FORUMS\\" + name + "\" is " + kind + " file, not a message file; skipped.\n";
  };

  // The same files are reached in three ways: one by name, all by the program's own wildcard, and
  // all as separate arguments. The answer must not depend on which of them expanded the pattern.
  const std::vector<std::vector<std::string>> runs = {
      {"FORUMS/BIRDS.BAK"},
      {"FORUMS/BIRDS.*"},
      // what the shell makes of an unquoted FORUMS/BIRDS.*
      {"FORUMS/BIRDS.$$$", "FORUMS/BIRDS.AG$", "FORUMS/BIRDS.AGE", "FORUMS/BIRDS.BAK",
       "FORUMS/BIRDS.TOX"},
  };
  for (const std::vector<std::string>& args : runs) {
    RunResult r = run(args);
    // Skipping a companion is not a failure, even when it was the one file asked for, unlike a
    // name that matches nothing, which gives status 3.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.output, "Processing "), 0) << r.output;
    for (const auto& c : companions) {
      // The first run names the backup alone, so only its skip line can be expected; the other two
      // runs must report all five companions.
      if (args.size() == 1 && args[0] == "FORUMS/BIRDS.BAK" && c.first != "BIRDS.BAK") continue;
      EXPECT_NE(r.output.find(skipped(c.first, c.second)), std::string::npos) << r.output;
    }
    for (const auto& c : companions)
      EXPECT_EQ(read_file(dir.file("FORUMS/" + c.first)), capture(300)) << c.first;
  }
  RunResult r = run({"!GARDEN.BAK"});
  EXPECT_EQ(r.output, BANNER + skipped("GARDEN.BAK", "a backup"));
  EXPECT_EQ(read_file(dir.file("FORUMS/GARDEN.BAK")), capture(400));

  // Beside its message file, the message file alone is processed.
  write_profile({"[Weftsort defaults]", "Process transaction file=No"});
  // With this one removed, four of the five companions are left beside the new BIRDS.MSG, hence
  // four skip lines and one "Processing" line below.
  std::remove(dir.file("FORUMS/BIRDS.AG$").c_str());
  write_file(dir.file("FORUMS/BIRDS.MSG"), capture(100));
  r = run({"FORUMS/BIRDS.*"});
  EXPECT_EQ(count_of(r.output, "skipped.\n"), 4) << r.output;
  EXPECT_EQ(count_of(r.output, "Processing "), 1) << r.output;
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\BIRDS.MSG\n"), std::string::npos) << r.output;
}

TEST_F(RunTest, ALinkToACompanionOfAFileProcessedBeforeIsSkipped) {
  write_profile({"[Weftsort defaults]", "Save backup=Yes"});
  write_file(dir.file("FORUMS/BIRDS.MSG"), capture(100));
  // The link dangles when it is made: BIRDS.BAK comes into being only when the run processes
  // BIRDS.MSG with "Save backup=Yes".
  ASSERT_EQ(0, symlink("BIRDS.BAK", dir.file("FORUMS/MINE.MSG").c_str()));

  // The order matters. BIRDS goes first so that its backup exists by the time MINE is reached, and
  // the program must then see that MINE.MSG leads to a file it has just written itself.
  RunResult r = run({"FORUMS/BIRDS", "FORUMS/MINE"});

  EXPECT_NE(r.output.find("File \"C:\\FORUMS\\MINE.MSG\" is a companion file, not a message "
                          "file; skipped.\n"),
            std::string::npos)
      << r.output;
  // The backup still holds the capture as it was before the run, so nothing was written through
  // the link.
  EXPECT_EQ(read_file(dir.file("FORUMS/BIRDS.BAK")), capture(100));
}

TEST_F(RunTest, AUsersCopyWithTwoDotsIsProcessedItself) {
  write_profile({"[Weftsort defaults]", "Save backup=Yes"});
  write_file(dir.file("FORUMS/BIRDS.MSG"), capture(100));
  // Cut at its first dot, this name would become BIRDS.MSG, which is a real file here with other
  // messages in it.
  write_file(dir.file("FORUMS/BIRDS.MSG.OLD"), capture(500));

  RunResult r = run({"FORUMS/BIRDS.MSG.OLD"});

  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\BIRSMW~1.OLD\n"), std::string::npos) << r.output;
  EXPECT_EQ(read_file(dir.file("FORUMS/BIRDS.MSG")), capture(100));
  EXPECT_TRUE(holds_message(read_file(dir.file("FORUMS/BIRDS.MSG.OLD")), 500));
  // Only the last extension gives way to BAK. The backup is therefore BIRDS.MSG.BAK and not
  // BIRDS.BAK, the name that a backup of BIRDS.MSG itself would take.
  EXPECT_EQ(read_file(dir.file("FORUMS/BIRDS.MSG.BAK")), capture(500));
  EXPECT_EQ(list_dir(dir.file("FORUMS")),
            (std::vector<std::string>{"BIRDS.MSG", "BIRDS.MSG.BAK", "BIRDS.MSG.OLD"}));
}

TEST_F(RunTest, CompanionsOfALongNameAreNamedFromItAndFoundAgain) {
  write_profile({"[Weftsort defaults]", "Save backup=Yes", "Save aged=Yes", "Message age=30"});
  write_file(dir.file("FORUMS/birdwatching.messages"), capture(100));
  // This name fits eight and three once its case is ignored, so it needs no alias and is found
  // from "cooks" alone. Its companions get upper-case extensions, Cooks.AGE and Cooks.BAK, while
  // those of the all-lower-case birdwatching.messages get lower-case ones.
  write_file(dir.file("FORUMS/Cooks.Msg"), capture(200));

  RunResult r = run({"FORUMS/birdwatching.messages", "FORUMS/cooks"});

  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\BIR166~1.MES\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\COOKS.MSG\n"), std::string::npos) << r.output;
  // The messages are old: both are aged into the archive.
  EXPECT_EQ(list_dir(dir.file("FORUMS")),
            (std::vector<std::string>{"Cooks.AGE", "Cooks.BAK", "Cooks.Msg", "birdwatching.age",
                                      "birdwatching.bak", "birdwatching.messages"}));
  std::string archive = read_file(dir.file("FORUMS/birdwatching.age"));
  EXPECT_TRUE(holds_message(archive, 100)) << archive;

  // The next run appends to the same archive and keeps the same backup name.
  write_file(dir.file("FORUMS/birdwatching.messages"), capture(600));
  r = run({"FORUMS/birdwatching.messages"});
  archive = read_file(dir.file("FORUMS/birdwatching.age"));
  // The archive gathers messages from run to run, whereas the backup is replaced and holds only
  // the latest input. The count of six files below shows that the second run made no further
  // companion under another name.
  EXPECT_TRUE(holds_message(archive, 100) && holds_message(archive, 600)) << archive;
  EXPECT_EQ(read_file(dir.file("FORUMS/birdwatching.bak")), capture(600));
  EXPECT_EQ(list_dir(dir.file("FORUMS")).size(), 6u);
}

TEST_F(RunTest, ALongNamedLinkToAPrivateFileKeepsNameModeAndLink) {
  write_profile({"[Weftsort defaults]", "Save backup=Yes"});
  make_dir(dir.file("My Store"));
  write_file(dir.file("My Store/Bird Watching.messages"), capture(100));
  ASSERT_EQ(0, chmod(dir.file("My Store/Bird Watching.messages").c_str(), 0600));
  // A relative link target is resolved from the directory of the link, FORUMS, so it has to climb
  // one level to reach My Store.
  ASSERT_EQ(0, symlink("../My Store/Bird Watching.messages",
                       dir.file("FORUMS/birdwatching.messages").c_str()));

  RunResult r = run({"FORUMS/birdwatching.messages"});

  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\BIR166~1.MES\n"), std::string::npos) << r.output;
  struct stat st;
  // lstat looks at the link itself, so it would show a regular file had the run replaced the link
  // with its output. The later stat follows the link's target path to check the file behind it.
  ASSERT_EQ(0, lstat(dir.file("FORUMS/birdwatching.messages").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(list_dir(dir.file("FORUMS")), std::vector<std::string>{"birdwatching.messages"});
  // The backup lies beside the real file and takes its name from "Bird Watching.messages", not
  // from the link, so FORUMS still holds the link alone.
  EXPECT_EQ(list_dir(dir.file("My Store")),
            (std::vector<std::string>{"Bird Watching.BAK", "Bird Watching.messages"}));
  ASSERT_EQ(0, stat(dir.file("My Store/Bird Watching.messages").c_str(), &st));
  // The mask drops the file type bits and leaves the permissions with the set-id and sticky bits.
  // A private file must not become readable to others by being processed.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(holds_message(read_file(dir.file("My Store/Bird Watching.messages")), 100));
  EXPECT_EQ(read_file(dir.file("My Store/Bird Watching.BAK")), capture(100));
}

TEST_F(RunTest, ACurrentDirectoryWithABlankIsReachable) {
  make_dir(dir.file("My Archive"));
  // The run starts in My Archive, so the parameter file has to be there along with the profile
  // written next. Both must be found in a directory whose host name holds a blank.
  rename(dir.file("PARAMS.CIS").c_str(), dir.file("My Archive/PARAMS.CIS").c_str());
  write_file(dir.file("My Archive/WEFTSORT.INI"),
             "[Weftsort defaults]\r\nCompare last processing=Yes\r\n");
  write_file(dir.file("My Archive/birds.msg"), capture(100));

  RunResult r = run_weftsort(
      {"birds"}, dir.file("My Archive"),
      {"WEFTSORT_DRIVES=C=" + dir.path, "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0"});

  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Processing C:\\MYAQL3~1\\BIRDS.MSG\n"), std::string::npos) << r.output;
  EXPECT_TRUE(holds_message(read_file(dir.file("My Archive/birds.msg")), 100));
  // The record is keyed by the aliased path. MYAQL3~1 is also what "My Archive" was called under
  // FORUMS in the earlier test, so the alias does not depend on the parent directory.
  EXPECT_NE(read_file(dir.file("My Archive/WEFTSORT.INI")).find("[File C:\\MYAQL3~1\\BIRDS.MSG]"),
            std::string::npos);
}

TEST_F(RunTest, NamesRelativeToADirectoryOffEveryDriveAreRefused) {
  write_profile({"[Weftsort defaults]"});
  write_file(dir.file("BIRDS.MSG"), capture(100));
  ScratchDir elsewhere;
  // The same name lies in both places with different messages, so reading or writing the wrong one
  // would show.
  write_file(elsewhere.file("BIRDS.MSG"), capture(200));

  // TAPPATH points at the root of C:, where the parameter file and the profile are, because the
  // current directory holds neither.
  RunResult r = run_weftsort(
      {"BIRDS", "C:\\BIRDS"}, elsewhere.path,
      {"WEFTSORT_DRIVES=C=" + dir.path, "TAPPATH=C:\\", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0"});

  EXPECT_EQ(r.status, 3);  // a named file was not processed
  EXPECT_NE(r.output.find("Name \"BIRDS.MSG\" is relative to the current directory " +
                          elsewhere.path + ", which lies on no drive (C=" + dir.path + ")\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(read_file(elsewhere.file("BIRDS.MSG")), capture(200));
  // Named from its drive's root, the file on C: is processed.
  EXPECT_EQ(count_of(r.output, "Processing "), 1) << r.output;
  EXPECT_NE(r.output.find("Processing C:\\BIRDS.MSG\n"), std::string::npos) << r.output;
}

TEST_F(RunTest, AMalformedDriveMappingStopsTheRun) {
  write_profile({"[Weftsort defaults]"});
  write_file(dir.file("FORUMS/GARDEN.MSG"), capture(100));
  // The first field is the whole value of the variable, the second the one entry the message must
  // quote, the third the end of that message. They differ where a good entry comes first:
  // "C=...;1=/" is refused for "1=/" alone, and "c=/" counts as a repeat of C.
  struct {
    std::string mapping;
    std::string entry;
    std::string reason;
  } const cases[] = {
      {"C" + dir.path, "C" + dir.path, "has no '='"},
      {"C=" + dir.path + ";1=/", "1=/", "does not begin with a drive letter A to Z"},
      {"CD=" + dir.path, "CD=" + dir.path, "does not begin with a drive letter A to Z"},
      {"C=tapcis", "C=tapcis", "does not name an absolute directory"},
      {"C=", "C=", "does not name an absolute directory"},
      {"C=" + dir.file("NOWHERE"), "C=" + dir.file("NOWHERE"),
       "names a directory that does not exist"},
      {"C=" + dir.file("PARAMS.CIS"), "C=" + dir.file("PARAMS.CIS"),
       "names a directory that does not exist"},
      {"C=" + dir.path + ";c=/", "c=/", "maps a drive letter given before"},
  };
  for (const auto& c : cases) {
    RunResult r = run({"!GARDEN"}, "", {"WEFTSORT_DRIVES=" + c.mapping});
    EXPECT_EQ(r.status, 1) << c.mapping;
    // Comparing the whole output shows that one bad entry stops the run before any file is
    // processed, even when a usable C: precedes it.
    EXPECT_EQ(r.output, BANNER + "Drive mapping \"" + c.entry + "\" in WEFTSORT_DRIVES " +
                            c.reason + "\nWeftsort is unable to continue\n")
        << c.mapping;
  }
  EXPECT_EQ(read_file(dir.file("FORUMS/GARDEN.MSG")), capture(100));
  // Empty entries are no entries.
  RunResult r = run({"!GARDEN"}, "", {"WEFTSORT_DRIVES=;C=" + dir.path + "/;"});
  // The value has an empty entry at each end, and the slash after the directory does not show up
  // in the DOS path below.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\GARDEN.MSG\n"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace e2e
