// The run sequence in-process, where the emulated speaker ports show which
// sweeps sounded, and the choice of option sections by command-line words.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/profile_file.h"
#include "e2e/run_fixture.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "platform/host_ports.h"
#include "run/command_line.h"
#include "run/file_run.h"
#include "run/program.h"
#include "test_support.h"

namespace {

// Tones sounded since the last port_reset(): each one programs the timer once.
int tones_sounded() {
  int n = 0;
  // The comparison yields 0 or 1, so a write counts only if both port and value match; anything
  // else sent to the ports adds nothing.
  for (const PortWrite& w : port_log()) n += w.port == 0x43 && w.value == 0xB6;
  return n;
}

// One complete run per object: the constructor does everything and leaves the results in the
// fields. The directory is a field too, so a test can still read its files after the run.
struct InProcessRun {
  ScratchDir dir;
  std::string output;
  int status = -1;
  int tones = -1;

  InProcessRun(const std::string& profile_text, std::vector<std::string> args,
               const std::string& keys = "",
               const std::function<void(ScratchDir&)>& prepare = nullptr) {
    write_file(dir.file("PARAMS.CIS"), e2e::tapcis_params("C:\\", {}));
    write_file(dir.file("WEFTSORT.INI"), profile_text);
    write_file(dir.file("X.MSG"), e2e::capture(100));
    // Called once the standard files exist, so a test can add to them or replace them before the
    // program starts.
    if (prepare) prepare(dir);
    // The drive and the environment settings are locals of the constructor and end with it, after
    // the run.
    DriveC drive(dir.path);
    EnvVar a("TAPPATH", nullptr), b("TAPCIS", nullptr), c("PATH", nullptr), d("TAPPARAMS", nullptr),
        tz("TZ", "UTC0");
    keyboard_feed_for_test(keys);
    // The options are global: they are cleared here and again at the end, so that no run sees
    // those of another.
    command_options.clear();
    args.insert(args.begin(), "weftsort");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so the program name has to be inserted before
    // this loop; changing args later could leave them dangling.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The log is emptied right before the run, so that tones covers this run alone.
    port_reset();
    console_capture_begin();
    status = run_program(static_cast<int>(args.size()), argv.data());
    output = console_capture_end();
    tones = tones_sounded();
    keyboard_reset();
    command_options.clear();
  }
};

// Without arguments the run prints banner and usage and still counts as done. "On" and "on" both
// give the 124 tones, "Yes" gives none, and Beep under the defaults section does not reach this
// sweep.
TEST(RunSequence, ClosingSweepSoundsOnlyWithOperationBeep) {
  struct Case {
    const char* profile;
    int tones;
  } cases[] = {
      {"[Weftsort operation]\r\nBeep=On\r\n", 124}, {"[Weftsort operation]\r\nBeep=on\r\n", 124},
      {"[Weftsort operation]\r\nBeep=Off\r\n", 0},  {"[Weftsort operation]\r\nBeep=Yes\r\n", 0},
      {"[Weftsort defaults]\r\nBeep=On\r\n", 0},    {"", 0},
  };
  for (const Case& c : cases) {
    InProcessRun run(c.profile, {});
    EXPECT_EQ(run.status, EXIT_RUN_DONE);
    EXPECT_EQ(run.output, e2e::BANNER + e2e::USAGE);
    EXPECT_EQ(run.tones, c.tones) << c.profile;
  }
}

TEST(RunSequence, ClosingSweepStillSoundsAfterARejectedOption) {
  InProcessRun run("[Weftsort operation]\r\nBeep=On\r\n", {"/Nope"});
  EXPECT_EQ(run.status, EXIT_OPTION_REJECTED);
  EXPECT_EQ(run.tones, 124);
}

// With one file the two sweeps add up: in the last case Beep is on by default for the file, giving
// 30, and the operation section adds 124, so 154 tones are expected.
TEST(RunSequence, FileDoneSweepFollowsTheFilesBeepOption) {
  struct Case {
    const char* profile;
    const char* keys;
    int tones;
  } cases[] = {
      {"", "", 30},  // Beep defaults to On
      {"[Weftsort defaults]\r\nBeep=Off\r\n", "", 0},
      {"[Weftsort defaults]\r\nBeep=Off\r\n[Option Loud]\r\nBeep=On\r\n", "", 30},
      // A declined file is left alone, silently.
      {"[Weftsort defaults]\r\nVerify=Yes\r\n", "n", 0},
      {"[Weftsort defaults]\r\nVerify=Yes\r\n", "y", 30},
      {"[Weftsort operation]\r\nBeep=On\r\n", "", 30 + 124},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"X"};
    if (std::string(c.profile).find("Loud") != std::string::npos)
      args.insert(args.begin(), "/Loud");
    InProcessRun run(c.profile, args, c.keys);
    EXPECT_EQ(run.status, EXIT_RUN_DONE);
    EXPECT_EQ(run.tones, c.tones) << c.profile << " keys " << c.keys << "\n" << run.output;
  }
}

TEST(RunSequence, FileDoneSweepSoundsAlsoWhenThePipelineRefusesTheFile) {
  // A directory where the temporary file belongs: the pipeline cannot create
  // it and gives the file up.
  InProcessRun run("", {"X"}, "", [](ScratchDir& dir) { make_dir(dir.file("X.$$$")); });
  EXPECT_NE(run.output.find("Unable to open Output file C:\\X.$$$\n"), std::string::npos)
      << run.output;
  // Giving up must leave the input as it was, byte for byte.
  EXPECT_EQ(read_file(run.dir.file("X.MSG")), e2e::capture(100));
  EXPECT_EQ(run.tones, 30);
}

// "Age" takes its exact section although "A#" stands earlier. "A" has no exact section and matches
// "A#" with nothing left over. "x" misses "[option x]" because of the small o and falls to "Option
// #", which keeps the whole word.
TEST(NamedOption, ExactNameFirstThenFirstNumberForm) {
  ScratchDir dir;
  write_file(dir.file("WEFTSORT.INI"),
             "[Option A#]\r\n[Option Age#]\r\n[Option Age]\r\n[option x]\r\n[Option #]\r\n");
  DriveC drive(dir.path);
  ASSERT_EQ(open_profile(&profile, "WEFTSORT.INI", nullptr), 0);
  struct Case {
    const char* word;
    const char* section;
    const char* number_text;  // nullptr: none
  } cases[] = {
      {"Age", "Option Age", nullptr},
      {"Age30", "Option A#", "ge30"},  // the first "#" section in
                                       // file order wins
      {"A", "Option A#", ""},
      {"x", "Option #", "x"},
      {"", "Option #", ""},
  };
  for (const Case& c : cases) {
    command_options.clear();
    // Here 1 means an entry was added, whereas apply_option_word() returns 0 for an accepted word.
    EXPECT_EQ(add_named_option(c.word), 1) << c.word;
    ASSERT_EQ(command_options.size(), 1u);
    EXPECT_EQ(command_options[0].section->name, c.section) << c.word;
    // No text and empty text differ: "Age" has none, "A" has an empty one.
    EXPECT_EQ(command_options[0].number_text.has_value(), c.number_text != nullptr) << c.word;
    if (c.number_text) {
      EXPECT_EQ(*command_options[0].number_text, c.number_text);
    }
  }
  // Entries refer to sections of the profile, so they go before it is closed.
  command_options.clear();
  close_profile(&profile);
}

TEST(NamedOption, CaseMattersAndUnknownWordsAddNothing) {
  ScratchDir dir;
  write_file(dir.file("WEFTSORT.INI"), "[Option Age#]\r\n[Option Save]\r\n");
  DriveC drive(dir.path);
  ASSERT_EQ(open_profile(&profile, "WEFTSORT.INI", nullptr), 0);
  command_options.clear();
  console_capture_begin();
  EXPECT_EQ(apply_option_word("save"), 1);
  EXPECT_EQ(apply_option_word("AGE5"), 1);
  EXPECT_EQ(apply_option_word("DeBuG"), 0);
  EXPECT_EQ(apply_option_word("Save"), 0);
  EXPECT_EQ(apply_option_word("Save"), 0);
  // The whole output is compared, so accepted words must print nothing.
  EXPECT_EQ(console_capture_end(), "Unknown option: \"save\"\nUnknown option: \"AGE5\"\n");
  // Both come from "Save"; "DeBuG" is accepted in mixed case without a section and adds no entry.
  EXPECT_EQ(command_options.size(), 2u);  // each accepted word adds an entry
  command_options.clear();
  close_profile(&profile);
}

TEST(FileSpecification, NameThatCannotBeStoredIsSkippedSilently) {
  ScratchDir dir;
  write_file(dir.file("WEFTSORT.INI"), "[Weftsort defaults]\r\nBeep=Off\r\n");
  for (const char* name : {"A.MSG", "B.MSG", "C.MSG"}) write_file(dir.file(name), e2e::capture(1));
  DriveC drive(dir.path);
  EnvVar tz("TZ", "UTC0");
  ASSERT_EQ(open_profile(&profile, "WEFTSORT.INI", nullptr), 0);
  command_options.clear();
  // Arrays rather than literals, because argv needs pointers to writable characters.
  char prog[] = "weftsort", spec[] = "*";
  char* argv[] = {prog, spec, nullptr};

  fault_arm_alloc("File name", 2);  // the second name found
  console_capture_begin();
  EXPECT_EQ(process_command_line(2, argv), 0);
  std::string out = console_capture_end();
  // Disarmed before the checks, so the fault cannot reach later code.
  fault_clear();
  close_profile(&profile);

  // Two in all: B.MSG is passed over without failing the run, and "*" does not pick up
  // WEFTSORT.INI from the same directory.
  EXPECT_EQ(e2e::count_of(out, "Processing "), 2) << out;
  EXPECT_NE(out.find("Processing C:\\A.MSG\n"), std::string::npos);
  EXPECT_NE(out.find("Processing C:\\C.MSG\n"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("B.MSG")), e2e::capture(1));
}

}  // namespace
