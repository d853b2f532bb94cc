// The command line from the outside: option words accumulating over the
// files named after them, "#" options, forum and file specifications.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "e2e/run_fixture.h"

namespace e2e {
namespace {

TEST_F(RunTest, OptionsAccumulateOverLaterFileSpecifications) {
  write_profile({"[Weftsort defaults]", "Display functions=Yes", "[Option A]", "Sort=Age",
                 "[Option B]", "Reply style=None", "Sort=Position"});
  write_file(dir.file("W.MSG"), capture(50));
  write_file(dir.file("X.MSG"), capture(100));
  write_file(dir.file("Y.MSG"), capture(200));

  // X sees only A, while Y sees A, B and A again. B's Sort=Position replaces A's Sort=Age, and the
  // repeated /A does not bring Age back, so naming an option twice does not move it to the end.
  RunResult r = run({"W", "/A", "X", "-B", "Y", "/A"});

  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(block_after(r.output, "Processing C:\\W.MSG\n").starts_with(listing()));
  EXPECT_TRUE(block_after(r.output, "Processing C:\\X.MSG\n").starts_with(listing({"Sort=Age"})));
  EXPECT_TRUE(block_after(r.output, "Processing C:\\Y.MSG\n")
                  .starts_with(listing({"Sort=Position", "Reply style=None"})))
      << r.output;
}

TEST_F(RunTest, DebugWordIsAcceptedSilently) {
  write_profile({"[Weftsort defaults]"});
  write_file(dir.file("X.MSG"), capture(100));
  RunResult r = run({"/debug", "-DEBUG", "/Debug", "X"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.find("Unknown"), std::string::npos);
  // The first Processing line must follow the banner directly, so any message about the three
  // debug words would fail here, whatever its wording.
  EXPECT_TRUE(r.output.starts_with(BANNER + "Processing C:\\X.MSG\n")) << r.output;
}

TEST_F(RunTest, NumberTextOptionsFillTheAgeValues) {
  // "Agent" also fits the form "Age#", with "nt" as the number text, which makes it a test of
  // which section is chosen.
  write_profile({"[Weftsort defaults]", "Display functions=Yes", "Message age=#", "[Option Age#]",
                 "Message age=#", "Thread age=#", "[Option Agent]", "Thread age=3"});
  write_file(dir.file("FORUMS/GARDEN.MSG"), capture(10));
  write_file(dir.file("FORUMS/RETRO.MSG"), capture(20));
  write_file(dir.file("FORUMS/ASTRO.MSG"), capture(30));
  write_file(dir.file("X.MSG"), capture(40));

  // Each file is processed with every option given before it, in order.
  RunResult r = run({"X", "/Age7.5", "!GARDEN", "/Age", "!RETRO", "/Agent", "!!ASTRO"});

  EXPECT_EQ(r.status, 0);
  // Cuts the block after its first empty line so that the listing can be compared as a whole, not
  // just by its start. If there is no empty line, npos + 2 wraps round to 1 and the single
  // character left fails the comparison.
  auto shown = [&](const std::string& path) {
    std::string block = block_after(r.output, "Processing " + path + "\n");
    return block.substr(0, block.find("\n\n") + 2);  // the listing ends in an empty line
  };
  // The defaults section has no number text: "#" there means no limit.
  EXPECT_EQ(shown("C:\\X.MSG"), listing());
  // The text after "Age" in "/Age7.5" replaces the "#" in both values of the section.
  EXPECT_EQ(shown("C:\\FORUMS\\GARDEN.MSG"), listing({"Message age=7.5", "Thread age=7.5"}));
  // An empty number text counts as -1: no limit.
  EXPECT_EQ(shown("C:\\FORUMS\\RETRO.MSG"), listing());
  // The exact name wins over the "#" form.
  EXPECT_EQ(shown("C:\\FORUMS\\ASTRO.MSG"), listing({"Thread age=3"}));
}

TEST_F(RunTest, ForumSpecificationsFollowActiveMarksAndProcessEachForumOnce) {
  write_profile({"[Weftsort defaults]"});
  write_file(dir.file("FORUMS/GARDEN.MSG"), capture(10));
  write_file(dir.file("FORUMS/RETRO.MSG"), capture(20));
  write_file(dir.file("FORUMS/ASTRO.MSG"), capture(30));

  // "!ASTRO" is refused as inactive and "!garden" is processed. "!G*" finds GARDEN done; "!*"
  // finds it done again, processes RETRO and refuses ASTRO. "!!ASTRO" overrides the inactive mark,
  // and "!!*" then reports all three as done. That gives two refusals for ASTRO and three repeats
  // for GARDEN.
  RunResult r = run({"!ASTRO", "!garden", "!G*", "!*", "!!ASTRO", "!!*"});

  EXPECT_EQ(r.status, 0);
  std::string o = r.output;
  auto at = [&](const std::string& text) { return o.find(text); };
  EXPECT_EQ(count_of(o, "Processing C:\\FORUMS\\GARDEN.MSG\n"), 1);
  EXPECT_EQ(count_of(o, "Processing C:\\FORUMS\\RETRO.MSG\n"), 1);
  EXPECT_EQ(count_of(o, "Processing C:\\FORUMS\\ASTRO.MSG\n"), 1);
  EXPECT_EQ(count_of(o, "Forum \"ASTRO\" is not active.\n"), 2);
  EXPECT_EQ(count_of(o, "Forum \"GARDEN\" already processed.\n"), 3);
  EXPECT_EQ(count_of(o, "Forum \"RETRO\" already processed.\n"), 1);
  EXPECT_EQ(count_of(o, "Forum \"ASTRO\" already processed.\n"), 1);
  // The counts above have to come first: a missing text on the right would be npos, the largest
  // value, and would pass as later.
  EXPECT_LT(at("Forum \"ASTRO\" is not active."), at("Processing C:\\FORUMS\\GARDEN.MSG"));
  EXPECT_LT(at("Processing C:\\FORUMS\\RETRO.MSG"), at("Processing C:\\FORUMS\\ASTRO.MSG"));
}

TEST_F(RunTest, ForumIsMarkedProcessedEvenWhenItsFileIsMissing) {
  write_profile({"[Weftsort defaults]"});
  // The second specification must report the forum as done rather than the file as missing again,
  // so the mark does not depend on the file being there.
  RunResult r = run({"!!ASTRO", "!!ASTRO"});
  EXPECT_EQ(r.output, BANNER + "File \"C:\\FORUMS\\ASTRO.MSG\" does not exist.\n" +
                          "Forum \"ASTRO\" already processed.\n");
}

TEST_F(RunTest, ForumSpecificationMessages) {
  write_profile({"[Weftsort defaults]"});
  struct Case {
    std::string arg, expected;
  } cases[] = {
      {"!", "No forum matching \"\" found.\n"},
      {"!nothing.txt", "No forum matching \"NOTHING\" found.\n"},
      {"!garden.txt", "File \"C:\\FORUMS\\GARDEN.TXT\" does not exist.\n"},
      {"!" + std::string(90, 'A'), "No forum matching \"" + std::string(90, 'A') + "\" found.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run({c.arg});
    EXPECT_EQ(r.output, BANNER + c.expected) << c.arg;
    // A named file that is not there, and a name that names no forum, are
    // failures of the run.
    EXPECT_EQ(r.status, 3) << c.arg;
  }
}

TEST_F(RunTest, ForumFileWithOtherExtensionIsProcessed) {
  write_profile({"[Weftsort defaults]"});
  // There is no GARDEN.MSG, so falling back to the default extension would find nothing.
  write_file(dir.file("FORUMS/GARDEN.TXT"), capture(10));
  RunResult r = run({"!GARDEN.TXT"});
  EXPECT_NE(r.output.find("Processing C:\\FORUMS\\GARDEN.TXT\n"), std::string::npos);
}

TEST_F(RunTest, FileSpecificationsTakeDefaultExtensionOnTheLastComponent) {
  write_profile({"[Weftsort defaults]"});
  // The dot in the directory name is there to mislead: looking for an extension in the whole path
  // would find ".X\FILE" and leave out ".MSG".
  make_dir(dir.file("DIR.X"));
  write_file(dir.file("DIR.X/FILE.MSG"), capture(10));
  write_file(dir.file("FILE.TXT"), capture(20));
  write_file(dir.file("FILE.MSG"), capture(30));

  RunResult r = run({"dir.x\\file", "file.txt", "file", "dir.x/file"});

  EXPECT_EQ(r.status, 0);
  // Both kinds of slash lead to the same file, and it is processed twice: unlike forums, files
  // named directly are not limited to one pass.
  EXPECT_EQ(count_of(r.output, "Processing C:\\DIR.X\\FILE.MSG\n"), 2);
  EXPECT_EQ(count_of(r.output, "Processing C:\\FILE.TXT\n"), 1);
  EXPECT_EQ(count_of(r.output, "Processing C:\\FILE.MSG\n"), 1);
}

TEST_F(RunTest, WildcardsProcessEveryMatchInDirectoryOrder) {
  write_profile({"[Weftsort defaults]", "Save backup=Yes"});
  // B is written before A, so the order expected below cannot come from the order of creation.
  write_file(dir.file("FORUMS/B.MSG"), capture(10));
  write_file(dir.file("FORUMS/A.MSG"), capture(20));
  // "*" has no extension and becomes "*.MSG", which leaves this file out and makes the expected
  // count 2.
  write_file(dir.file("FORUMS/C.TXT"), capture(30));

  RunResult r = run({"forums\\*"});

  // Every name is found before the first file is processed: the backups and
  // temporary files made on the way are not picked up as further matches.
  EXPECT_EQ(count_of(r.output, "Processing "), 2) << r.output;
  size_t a = r.output.find("Processing C:\\FORUMS\\A.MSG\n");
  size_t b = r.output.find("Processing C:\\FORUMS\\B.MSG\n");
  // Without these checks a missing B would be npos and still compare as later than A.
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
}

TEST_F(RunTest, FileSpecificationThatMatchesNothing) {
  write_profile({"[Weftsort defaults]"});
  // The messages show the specification as it was searched for: in upper case and with ".MSG"
  // added unless it has an extension. A directory that does not exist gives the same message as a
  // pattern without matches.
  struct Case {
    std::string arg, expected;
  } cases[] = {
      {"nope", "No files found matching \"NOPE.MSG\".\n"},
      {"forums\\*.xyz", "No files found matching \"FORUMS\\*.XYZ\".\n"},
      {"nodir\\x", "No files found matching \"NODIR\\X.MSG\".\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run({c.arg});
    EXPECT_EQ(r.output, BANNER + c.expected) << c.arg;
  }
}

TEST_F(RunTest, OverlongFileSpecificationIsABadFileName) {
  write_profile({"[Weftsort defaults]"});
  std::string spec = "a\\" + std::string(80, 'b');
  RunResult r = run({spec});
  // In upper case, with its extension, as every name typed is shown.
  EXPECT_EQ(r.output, BANNER + "Bad filename specified: A\\" + std::string(80, 'B') + ".MSG\n");
  EXPECT_EQ(r.status, 3);
}

// A found file whose full path is too long for DOS: the name is shown as it
// is taken, all of it in upper case.
TEST_F(RunTest, BadFileNameIsShownInUpperCaseAsTyped) {
  write_profile({"[Weftsort defaults]"});
  std::string host = dir.path, typed;
  for (char c = 'a'; c <= 'g'; ++c) {
    std::string part(8, c);
    host += "/" + part;
    typed += part + "\\";
    make_dir(host);
  }
  write_file(host + "/x.msg", capture(10));
  std::string shown = typed + "X.MSG";
  for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  RunResult r = run({typed + "x"});

  EXPECT_EQ(r.output, BANNER + "Bad filename specified: " + shown + "\n");
  EXPECT_EQ(r.status, 3);
}

}  // namespace
}  // namespace e2e
