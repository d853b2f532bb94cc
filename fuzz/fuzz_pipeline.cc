// The whole processing of one message file on a scratch drive: the first
// bytes choose the options, the rest is the capture file, optionally followed
// by a transaction file after the byte pair 0x1E 0x1E. Beside the crash check
// the target checks the promise: every message number of the input is in the
// new file or the archive, unless an option or a request may delete it.
// Long host names that share their 8.3 form with the file's companions
// (garden.bakx beside GARDEN.MSG) stand beside it and must come through
// untouched (WEFTSORT_FUZZ_COMPANIONS=0 leaves them out).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/options.h"
#include "config/tapcis_params.h"
#include "engine/pipeline.h"
#include "fuzz_support.h"
#include "platform/host_console.h"
#include "platform/host_files.h"

namespace {

const char* const COMPANIONS[] = {"garden.bakx", "garden.toxic", "garden.agenda", "garden.ag$x",
                                  "garden.$$$x"};

bool with_companions() {
  const char* v = getenv("WEFTSORT_FUZZ_COMPANIONS");
  return v == nullptr || v[0] != '0';
}

OptionSet options_from(const uint8_t* b) {
  OptionSet o;
  o.sort = static_cast<int16_t>(b[0] % 6);
  o.reply_style = static_cast<int16_t>(1 + (b[0] / 6) % 6);
  o.thread_mark_style = static_cast<int16_t>((b[0] / 36) % 4);
  o.save_aged = b[1] & 1;
  o.mark_new_duplicate = (b[1] >> 1) & 1;
  o.reset_message_mark = (b[1] >> 2) & 1;
  o.mark_new_message = (b[1] >> 3) & 1;
  o.clean_message = (b[1] >> 4) & 1;
  o.navigation = (b[1] >> 5) & 1;
  o.delete_private_message = (b[1] >> 6) & 1;
  o.save_backup = (b[1] >> 7) & 1;
  o.news_flash = static_cast<int16_t>(b[2] % 3);
  static const float AGES[] = {-1.0f, 0.0f, 30.0f, 5000.0f};
  o.message_age = AGES[(b[2] / 3) % 4];
  o.thread_age = AGES[(b[2] / 12) % 4];
  o.compare_last_processing = 0;
  o.process_transaction_file = 1;
  o.beep = 0;
  return o;
}

bool has_thread_request(const std::string& tox) {
  size_t at = 0;
  while (at <= tox.size()) {
    if (at < tox.size() && tox[at] == 'T') return true;
    size_t feed = tox.find('\n', at);
    if (feed == std::string::npos) break;
    at = feed + 1;
  }
  return false;
}

// Every number that appears as a run of digits anywhere in the text.
bool named_in(const std::string& tox, int32_t number) {
  return tox.find(std::to_string(number)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 64 * 1024) return 0;
  const OptionSet options = options_from(data);
  std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::string tox;
  size_t split = rest.find("\x1E\x1E");
  if (split != std::string::npos) {
    tox = rest.substr(split + 2);
    rest.resize(split);
  }

  fuzz_scratch_reset();
  fuzz_write("GARDEN.MSG", rest);
  if (split != std::string::npos) fuzz_write("GARDEN.TOX", tox);
  const bool companions = with_companions();
  if (companions) {
    for (const char* name : COMPANIONS) fuzz_write(name, std::string("kept: ") + name);
  }
  tapcis.user_id = "76543,210";

  HostInputPtr input(host_open_input("C:\\GARDEN.MSG"));
  if (!input) fuzz_fail("cannot open the capture file");
  console_capture_begin();
  process_message_file(std::move(input), "C:\\GARDEN.MSG", options, &profile, tapcis.user_id);
  std::string console = console_capture_end();

  if (companions) {
    for (const char* name : COMPANIONS) {
      if (fuzz_read(name) != std::string("kept: ") + name)
        fuzz_fail("a long name sharing a companion's 8.3 form was touched", name);
    }
  }
  if (fuzz_exists("GARDEN.$$$")) fuzz_fail("the temporary file was left", console);

  // With a thread request any message of a named thread may go.
  if (!tox.empty() && has_thread_request(tox)) return 0;
  const auto before = fuzz_header_numbers(rest);
  const auto after = fuzz_header_numbers(fuzz_read("GARDEN.MSG"));
  const auto archived = fuzz_header_numbers(fuzz_read("GARDEN.AGE"));
  const bool ages = options.message_age >= 0 || options.thread_age >= 0;
  for (const auto& [number, header] : before) {
    if (number == 0 && options.news_flash != NEWS_SAVE) continue;
    if (header.is_private && options.delete_private_message) continue;
    if (header.delete_request && ages) continue;
    if (ages && !options.save_aged) continue;
    if (!tox.empty() && named_in(tox, number)) continue;
    auto out = after.find(number);
    auto arch = archived.find(number);
    if (out == after.end() && arch == archived.end())
      fuzz_fail("a message was lost", "#" + std::to_string(number) + "\n" + console +
                                          "\n--- new file:\n" + fuzz_read("GARDEN.MSG"));
  }
  return 0;
}
