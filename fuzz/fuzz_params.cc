// The TapCIS parameter file on any bytes, then the forum file paths made from
// what it gave.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/startup.h"
#include "config/tapcis_params.h"
#include "fuzz_support.h"
#include "platform/host_console.h"
#include "support/dos_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  // Each input replaces PARAMS.CIS on a fresh scratch drive, so nothing carries over from the one
  // before.
  fuzz_scratch_reset();
  fuzz_write("PARAMS.CIS", std::string(reinterpret_cast<const char*>(data), size));
  search_variable = "TAPPATH";
  console_capture_begin();
  int result = read_tapcis_parameters(&tapcis, search_variable);
  // The length limits are checked only for a file the reader accepted.
  if (result == 0) {
    if (tapcis.user_id.size() > 19) fuzz_fail("user ID longer than 19 characters");
    for (const ForumEntry& forum : tapcis.forums) {
      if (forum.name.size() > 8) fuzz_fail("forum name longer than 8 characters");
      if (forum.name.empty()) continue;
      std::string path;
      // The directory comes from the fuzzed file too, so the path may be refused; the result is
      // ignored and only a crash counts.
      make_full_path((tapcis.message_directory + forum.name + ".MSG").c_str(), &path);
    }
  }
  console_capture_end();
  return 0;
}
