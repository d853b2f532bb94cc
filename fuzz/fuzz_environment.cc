// Start-up under hostile environment values: TAPPATH, TAPCIS, PATH and
// TAPPARAMS taken from the input (separated by NUL bytes; a missing part
// leaves the variable unset), then the search for the parameter file and the
// profile, and the profile's creation when none is found. Drive C: stays the
// scratch directory, which holds the sample's parameter file and profile.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/profile_file.h"
#include "config/startup.h"
#include "fuzz_support.h"
#include "platform/host_console.h"

namespace {
const char* const VARIABLES[] = {"TAPPATH", "TAPCIS", "PATH", "TAPPARAMS"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static std::string params;
  static std::string ini;
  if (params.empty()) {
    const char* root = getenv("WEFTSORT_FUZZ_SAMPLE");
    fuzz_scratch_reset();
    params = fuzz_read_host(std::string(root ? root : "sample") + "/PARAMS.CIS");
    ini = fuzz_read_host(std::string(root ? root : "sample") + "/WEFTSORT.INI");
  }
  fuzz_scratch_reset();
  fuzz_write("PARAMS.CIS", params);
  if (data != nullptr && size > 0 && (data[0] & 1)) fuzz_write("WEFTSORT.INI", ini);
  fuzz_write("WEFTSORT.EXE", "");

  std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = size > 0 ? 1 : 0;
  for (const char* name : VARIABLES) {
    if (at > input.size()) {
      unsetenv(name);
      continue;
    }
    size_t nul = input.find('\0', at);
    std::string value = input.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
    setenv(name, value.c_str(), 1);
    at = nul == std::string::npos ? input.size() + 1 : nul + 1;
  }
  console_capture_begin();
  if (locate_program_files() == 0) close_profile(&profile);
  profile = ProfileFile();
  console_capture_end();
  return 0;
}
