// The capture-file reader shared out to helper threads, on any bytes, against
// the reader going through the file alone: the records, the threads, the
// flags and every console byte must be the same. How the file is cut into
// chunks is drawn from the bytes themselves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/message_index.h"
#include "engine/message_reading.h"
#include "fuzz_support.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "support/dates.h"

namespace {

// What one reading leaves behind, kept whole so that two readings can be compared part by part.
// st.options points at the caller's OptionSet, which must outlive the Reading.
struct Reading {
  int status = 0;
  EngineState st;
  std::string console;
};

// Reads the scratch file once under the given split and fills r. The user id and the clock are
// fixed, so two calls with the same options start from equal states and differ in the split alone.
// A failing status is stored instead of ending the check, since both readings must fail alike.
void read_with(Reading& r, const OptionSet& options, const ReadingSplit& split) {
  r.st.options = &options;
  r.st.user_id = "76543,210";
  parse_header_date("20-Jan-91  14:33:21", &r.st.now);
  set_reading_split(split);
  HostFile* file = host_open("C:\\T.MSG", OpenMode::Read);
  if (file == nullptr) fuzz_fail("cannot open the capture file");
  console_capture_begin();
  r.status = read_message_file(r.st, file, "C:\\T.MSG", nullptr);
  r.console = console_capture_end();
  host_close(file);
  // The split is set outside the EngineState, so it is put back here and does not carry over to a
  // later reading.
  set_reading_split(reading_split_defaults());
}

bool same_entry(const MessageEntry& x, const MessageEntry& y) {
  return x.number == y.number && x.parent_number == y.parent_number && x.sequence == y.sequence &&
         x.thread == y.thread && x.offset == y.offset && x.length == y.length && x.age == y.age &&
         x.plain_length == y.plain_length && x.may_hold_nul == y.may_hold_nul &&
         x.may_hold_mark == y.may_hold_mark && x.mark == y.mark &&
         x.not_in_section == y.not_in_section && x.from_user == y.from_user &&
         x.to_user == y.to_user && x.receipt == y.receipt && x.is_private == y.is_private;
}

// Subjects are compared as C strings: bytes behind the terminating NUL do not count.
bool same_thread(const ThreadEntry& x, const ThreadEntry& y) {
  return x.ordinal == y.ordinal && x.section == y.section &&
         std::strcmp(x.subject, y.subject) == 0 && x.oldest_age == y.oldest_age &&
         x.newest_age == y.newest_age;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  fuzz_scratch_reset();
  fuzz_write("T.MSG", std::string(reinterpret_cast<const char*>(data), size));
  OptionSet options;
  options.reset_message_mark = size > 0 && (data[0] & 1);
  // The last byte steers most of the split and the middle byte scales the chunk size. With a =
  // 0xB6 and b = 70, switch_bytes is 2 * 97 = 194, chunk_bytes is 1 + 9 * 5 = 46, chunk_limit is
  // 512 because bit 0x20 is set, and workers is 1 + 2 % 3 = 3.
  const uint8_t a = size > 0 ? data[size - 1] : 0;
  const uint8_t b = size > 1 ? data[size / 2] : 0;
  ReadingSplit split;
  split.switch_bytes = (a & 3) == 0 ? 0 : (a & 3) * 97;
  // The leading 1 keeps the size above zero when either factor is 0; the largest result is 1 + 60
  // * 7 = 421.
  split.chunk_bytes = 1 + (b % 61) * ((a >> 2) & 7);
  split.chunk_limit = (a & 0x20) ? 512 : 1 << 20;
  split.workers = 1 + (a >> 6) % 3;

  Reading one, shared;
  read_with(one, options, ReadingSplit{0, 1, 1, 0});
  read_with(shared, options, split);
  if (one.status != shared.status) fuzz_fail("the status differs");
  if (one.console != shared.console) fuzz_fail("the console differs", shared.console);
  // The sizes must agree before the loops below, which index both sides by the length of the
  // first.
  if (one.st.messages.size() != shared.st.messages.size() ||
      one.st.threads.size() != shared.st.threads.size() ||
      one.st.unindexed.size() != shared.st.unindexed.size())
    fuzz_fail("the records differ in number");
  for (size_t i = 0; i < one.st.messages.size(); ++i)
    if (!same_entry(one.st.messages[i], shared.st.messages[i])) fuzz_fail("a message differs");
  for (size_t i = 0; i < one.st.threads.size(); ++i)
    if (!same_thread(one.st.threads[i], shared.st.threads[i])) fuzz_fail("a thread differs");
  for (size_t i = 0; i < one.st.unindexed.size(); ++i) {
    const UnindexedMessage &x = one.st.unindexed[i], &y = shared.st.unindexed[i];
    if (x.number != y.number || x.offset != y.offset || x.length != y.length)
      fuzz_fail("an unindexed message differs");
  }
  if (one.st.thread_lookup != shared.st.thread_lookup) fuzz_fail("the thread lookup differs");
  if (one.st.unindexed_open != shared.st.unindexed_open ||
      one.st.after_separator != shared.st.after_separator ||
      one.st.detect_duplicates != shared.st.detect_duplicates ||
      one.st.totals.errors != shared.st.totals.errors)
    fuzz_fail("a flag or count differs");
  return 0;
}
