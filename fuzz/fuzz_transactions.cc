// The transaction file on any bytes, applied by the whole processing of a
// fixed message file. Beside the crash check: a message that no request can
// name (its number nowhere in the requests, nor, with a thread request, any
// number of its thread) is in the new file or the archive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/options.h"
#include "config/tapcis_params.h"
#include "engine/pipeline.h"
#include "fuzz_support.h"
#include "platform/host_console.h"
#include "platform/host_files.h"

namespace {

struct FixtureMessage {
  int number;
  const char* header_tail;  // after the number
  const char* subject;      // the whole subject line
  int thread;
};

const FixtureMessage MESSAGES[] = {
    {100, " S1/General", "Sb: Cables", 1},
    {101, " S1/General", "Sb: #100-Cables", 1},
    {102, " S1/General [***]", "Sb: #101-Cables", 1},
    {200, " S2/Modems", "Sb: Speeds", 2},
    {201, " S2/Modems H[***]", "Sb: #200-Speeds", 2},
    {0, " S3/News", "Sb: Flash", 3},
    {300, " S1/General", "Sb: Copies", 4},
    {300, " S1/General", "Sb: Copies", 4},
    {500, " (P) S1/General", "Sb: Private", 5},
    {600, " S1/General [*D*]", "Sb: #100-Cables", 1},
};

std::string fixture_text() {
  std::string s;
  for (const FixtureMessage& m : MESSAGES) {
    s += "#: " + std::to_string(m.number) + m.header_tail + "\r\n    12-Jan-91  14:33:21\r\n" +
         m.subject + "\r\nFm: A Member 71234,567\r\nTo: ALL\r\n\r\nText.\r\n\r\n";
  }
  return s;
}

// Request lines are read with their CRs dropped wherever they stand, so
// digits that CRs separate in the file still make one number, and a line
// whose CRs come first is still a thread request.
std::string as_read(const std::string& tox) {
  std::string read;
  for (char c : tox)
    if (c != '\r') read += c;
  return read;
}

bool names(const std::string& tox, int number) {
  return as_read(tox).find(std::to_string(number)) != std::string::npos;
}

bool has_thread_request(const std::string& tox) {
  const std::string read = as_read(tox);
  if (!read.empty() && read[0] == 'T') return true;
  return read.find("\nT") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string tox(reinterpret_cast<const char*>(data), size);
  static const std::string capture = fixture_text();
  fuzz_scratch_reset();
  fuzz_write("T.MSG", capture);
  fuzz_write("T.TOX", tox);
  tapcis.user_id = "76543,210";
  OptionSet options;
  options.save_aged = 1;
  options.news_flash = NEWS_SAVE;
  options.process_transaction_file = 1;
  options.beep = 0;

  HostInputPtr input(host_open_input("C:\\T.MSG"));
  if (!input) fuzz_fail("cannot open the capture file");
  console_capture_begin();
  process_message_file(std::move(input), "C:\\T.MSG", options, &profile, tapcis.user_id);
  std::string console = console_capture_end();

  const auto after = fuzz_header_numbers(fuzz_read("T.MSG"));
  const auto archived = fuzz_header_numbers(fuzz_read("T.AGE"));
  const bool threads = has_thread_request(tox);
  for (const FixtureMessage& m : MESSAGES) {
    if (names(tox, m.number)) continue;
    bool thread_named = false;
    for (const FixtureMessage& other : MESSAGES) {
      if (other.thread == m.thread && names(tox, other.number)) thread_named = true;
    }
    if (threads && thread_named) continue;
    if (m.number == 300 && names(tox, 300)) continue;
    if (after.count(m.number) == 0 && archived.count(m.number) == 0)
      fuzz_fail("a message no request named was lost", std::to_string(m.number) + "\n" + console);
  }
  return 0;
}
