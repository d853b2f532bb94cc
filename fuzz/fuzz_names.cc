// Full-path making, DOS pattern matching and the directory search, on a
// scratch drive that holds long host names sharing their 8.3 form. Input: a
// specification, a NUL, a name to match against it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "support/dos_names.h"

namespace {
const char* const FILES[] = {"garden.msg", "garden.bakx", "garden.toxic", "garden.agenda",
                             "GARDEN.AGE", "retro.msg",   "a b.msg",      "x"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  // Without a NUL the whole input is the specification and the name stays empty. Both are cut at a
  // NUL because c_str() readers would stop there anyway.
  std::string spec = input.substr(0, nul);
  std::string subject = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  subject = subject.substr(0, subject.find('\0'));

  // The files are made once per process and serve all later inputs.
  static bool ready = false;
  if (!ready) {
    fuzz_scratch_reset();
    for (const char* name : FILES) fuzz_write(name, name);
    ready = true;
  }

  std::string full;
  // A refused specification is no failure; only an accepted path must keep the length limit and
  // come back unchanged when made full again.
  if (make_full_path(spec.c_str(), &full) == 0) {
    if (full.size() > static_cast<size_t>(FULL_PATH_MAX)) fuzz_fail("full path too long", full);
    std::string again;
    if (make_full_path(full.c_str(), &again) != 0 || again != full)
      fuzz_fail("a full path is not its own full path", spec + " -> " + full + " -> " + again);
  }
  // The result is not checked, as this call only looks for crashes on arbitrary pairs.
  match_wildcard(spec.c_str(), subject.c_str());
  if (spec.find_first_of("*?") == std::string::npos &&
      match_wildcard(spec.c_str(), spec.c_str()) != 1)
    fuzz_fail("a name without wildcards does not match itself", spec);
  int found = 0;
  list_matching_files(spec.c_str(), [&](const std::string&) {
    ++found;
    return 0;
  });
  // Eight files were written, so 64 is a loose limit that catches a search repeating its names.
  if (found > 64) fuzz_fail("the directory search found more names than there are");
  return 0;
}
