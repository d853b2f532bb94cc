// Shared set-up of the end-to-end tests: a scratch directory mapped as drive
// C: holding a parameter file, a profile and capture files, and a runner that
// starts the built program there with a clean environment.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace e2e {

inline const std::string BANNER =
    "\nWeftsort  Version 1.2\n"
    "Copyright (c) The Weftsort Project\n"
    "This is free software.\n"
    "\n";

inline const std::string USAGE =
    "Usage:    WEFTSORT [options] filespec [[options] filespec ...]\n\n"
    "options:  Options are defined by the user in file WEFTSORT.INI\n"
    "filespec: Wildcards are permitted, extension defaults to .MSG\n"
    "          Prefix name with '!' or '!!' to use TapCIS parameter file\n\n";

struct Forum {
  std::string name;
  bool active;
};

// An 82-line parameter file: user ID on line 12, message directory on line
// 14, forum i named on line 20 + 3i and marked active on line 22 + 3i.
inline std::string tapcis_params(const std::string& message_directory,
                                 const std::vector<Forum>& forums) {
  std::vector<std::string> lines(82, "x");
  lines[11] = "!70007,1234";
  lines[13] = message_directory;
  for (size_t i = 0; i < 20; ++i) {
    lines[19 + 3 * i] = i < forums.size() ? "Name:" + forums[i].name : "";
    lines[21 + 3 * i] = i < forums.size() && forums[i].active ? "*" : "";
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A capture file of two messages, a question and its answer.
inline std::string capture(int first_number) {
  std::string n1 = std::to_string(first_number), n2 = std::to_string(first_number + 1);
  return "#: " + n1 +
         " S1/General\r\n"
         "    12-Jan-91  14:33:21\r\n"
         "Sb: Hello there\r\n"
         "Fm: Ann Smith 71111,1\r\n"
         "To: All\r\n"
         "\r\n"
         "Is anyone here?\r\n"
         "\r\n"
         "#: " +
         n2 +
         " S1/General\r\n"
         "    12-Jan-91  15:00:00\r\n"
         "Sb: #" +
         n1 +
         "-Hello there\r\n"
         "Fm: Bob Jones 72222,2\r\n"
         "To: Ann Smith 71111,1\r\n"
         "\r\n"
         "Yes, we are.\r\n";
}

// The settings listing of the defaults, with the lines in `changes`
// ("Sort=Age") put in place of the default line of the same key.
inline std::string listing(const std::vector<std::string>& changes = {}) {
  std::vector<std::string> lines = {"Sort=Name,Age",
                                    "Message age=None",
                                    "Thread age=None",
                                    "Save aged=No",
                                    "Process transaction file=Yes",
                                    "Delete private message=No",
                                    "News flash=Recycle",
                                    "Reset message mark=Yes",
                                    "Mark new message=Yes",
                                    "Mark new duplicate=Yes",
                                    "Reply style=List",
                                    "Navigation=Off",
                                    "Thread mark style=None",
                                    "Clean message=Yes",
                                    "Compare last processing=No",
                                    "Save backup=No",
                                    "Beep=On"};
  for (const std::string& change : changes) {
    std::string key = change.substr(0, change.find('='));
    bool found = false;
    for (std::string& line : lines) {
      if (line.substr(0, line.find('=')) == key) {
        line = change;
        found = true;
      }
    }
    EXPECT_TRUE(found) << change;
  }
  std::string text = "\n";
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text + "\n";
}

class RunTest : public ::testing::Test {
 protected:
  ScratchDir dir;

  void SetUp() override {
    make_dir(dir.file("FORUMS"));
    write_file(
        dir.file("PARAMS.CIS"),
        tapcis_params("C:\\FORUMS\\", {{"GARDEN", true}, {"RETRO", true}, {"ASTRO", false}}));
  }

  // Profile text: lines joined with CR LF.
  void write_profile(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    write_file(dir.file("WEFTSORT.INI"), text);
  }

  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                std::vector<std::string> env = {}) {
    std::vector<std::string> full = {
        "WEFTSORT_DRIVES=C=" + dir.path, "TAPPATH", "TAPCIS", "TAPPARAMS", "PATH", "TZ=UTC0"};
    for (std::string& e : env) full.push_back(std::move(e));
    return run_weftsort(args, dir.path, full, input);
  }
};

// The text after the first occurrence of `marker` up to the next "Processing "
// line (or the end): what the program printed for one file.
inline std::string block_after(const std::string& output, const std::string& marker) {
  size_t start = output.find(marker);
  if (start == std::string::npos) return "<" + marker + " missing>";
  start += marker.size();
  size_t end = output.find("Processing ", start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

inline int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace e2e
