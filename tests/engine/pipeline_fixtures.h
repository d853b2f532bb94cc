// Builders for the end-to-end tests of the pipeline: messages as they stand in
// a capture file, the lines the pipeline writes for them, transaction lines,
// and one run of process_message_file on C:\T.MSG in a scratch drive.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/tapcis_params.h"
#include "engine/pipeline.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_time.h"
#include "support/dates.h"
#include "test_support.h"

namespace pipeline_test {

const std::string CRLF = "\r\n";
const std::string SEPARATOR = "\xFF\r\n";
const std::string UP = "\x18";
const std::string DOWN = "\x19";
const char USER_ID[] = "76543,210";  // the user's own ID in every test

// Dates are written this many days before the test began; processing starts a
// moment later, so ages are a little larger, never smaller.
inline int64_t test_start() {
  static const int64_t start = host_now();
  return start;
}

struct Msg {
  int number = 100;
  std::string subject = "Cables";
  int parent = -1;
  double days = 1.0;
  int section = 1;
  std::string section_name = "General";
  std::string mark;  // appended to the header line as it is, e.g. " [***]"
  std::string body = "Text of the message.";
  bool is_private = false;
  std::string from = "A Member 71234,567";

  Msg age(double d) const {
    Msg m = *this;
    m.days = d;
    return m;
  }
  Msg in(int s, const std::string& name = "General") const {
    Msg m = *this;
    m.section = s;
    m.section_name = name;
    return m;
  }
  Msg marked(const std::string& text) const {
    Msg m = *this;
    m.mark = text;
    return m;
  }
  Msg saying(const std::string& text) const {
    Msg m = *this;
    m.body = text;
    return m;
  }
  Msg privately() const {
    Msg m = *this;
    m.is_private = true;
    return m;
  }
  Msg by(const std::string& sender) const {
    Msg m = *this;
    m.from = sender;
    return m;
  }
};

inline Msg msg(int number, const std::string& subject = "Cables", int parent = -1) {
  Msg m;
  m.number = number;
  m.subject = subject;
  m.parent = parent;
  return m;
}

inline std::string header_line(const Msg& m) {
  return "#: " + std::to_string(m.number) + (m.is_private ? " (P)" : "") + " S" +
         std::to_string(m.section) + "/" + m.section_name;
}

inline std::string date_line(const Msg& m) {
  char text[32];
  format_date_time(test_start() - static_cast<int64_t>(m.days * 86400.0), text);
  return std::string("    ") + text;
}

inline std::string subject_line(const Msg& m) {
  return "Sb: " + (m.parent >= 0 ? "#" + std::to_string(m.parent) + "-" : std::string()) +
         m.subject;
}

// The lines after the subject line, each with its CR LF, and the empty line
// that ends every message.
inline std::string rest_of(const Msg& m) {
  return "Fm: " + m.from + CRLF + "To: ALL" + CRLF + CRLF + m.body + CRLF + CRLF;
}

// The message as it stands in the input file.
inline std::string text(const Msg& m) {
  return header_line(m) + m.mark + CRLF + date_line(m) + CRLF + subject_line(m) + CRLF + rest_of(m);
}

// Blanks that put text at `column` on a line of `length` characters, the way
// printf's "%*c" does.
inline std::string pad(int column, size_t length) {
  int n = column - static_cast<int>(length);
  if (n < 0) n = -n;
  if (n == 0) n = 1;
  return std::string(static_cast<size_t>(n), ' ');
}

inline std::string at_column(const std::string& line, int column, const std::string& piece) {
  return line + pad(column, line.size()) + piece;
}

// The message as written: the given header and date lines, the rest as read.
inline std::string written(const Msg& m, const std::string& header, const std::string& date) {
  return header + CRLF + date + CRLF + subject_line(m) + CRLF + rest_of(m);
}
inline std::string written(const Msg& m) { return written(m, header_line(m), date_line(m)); }

inline std::string concat(const std::vector<Msg>& messages) {
  std::string s;
  for (const Msg& m : messages) s += text(m);
  return s;
}

// "MxA       " and the number right-aligned in columns 11 to 18, then the
// position from column 19.
inline std::string tox_line(char scope, char modifier, char action, int number, int position) {
  char line[64];
  snprintf(line, sizeof line, "%c%c%c       %8d%d\r\n", scope, modifier, action, number, position);
  return line;
}

// Options with the extras switched off, so that each test turns on only what
// it looks at.
inline OptionSet plain_options() {
  OptionSet o;
  o.reply_style = REPLY_NONE;
  o.reset_message_mark = 0;
  o.process_transaction_file = 1;
  return o;
}

struct RunOutcome {
  int result = -1;
  std::string console;
};

class PipelineTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  DriveC drive{dir.path};

  std::string saved_user_id;
  void SetUp() override {
    saved_user_id = tapcis.user_id;
    tapcis.user_id = USER_ID;
  }
  void TearDown() override {
    fault_clear();
    tapcis.user_id = saved_user_id;
  }

  std::string host(const char* name) const { return dir.file(name); }
  std::string file(const char* name) const { return read_file(host(name)); }
  bool exists(const char* name) const { return file_exists(host(name)); }

  RunOutcome process(const OptionSet& options) {
    RunOutcome out;
    HostInputPtr input(host_open_input("C:\\T.MSG"));
    EXPECT_TRUE(input != nullptr);
    console_capture_begin();
    out.result =
        process_message_file(std::move(input), "C:\\T.MSG", options, &profile, tapcis.user_id);
    out.console = console_capture_end();
    return out;
  }

  RunOutcome run(const std::string& content, const OptionSet& options) {
    write_file(host("T.MSG"), content);
    return process(options);
  }
};

// The report lines: everything from the "Written" line on.
inline std::string report_of(const std::string& console) {
  size_t at = console.rfind("\r  Written: ");
  return at == std::string::npos ? std::string() : console.substr(at);
}

}  // namespace pipeline_test
