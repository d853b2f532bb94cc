// Start-up: the search variable, the TapCIS parameter file, the profile (made
// empty beside the program file on a first run) and the run's beep setting.
#include "config/startup.h"

#include <string>

#include "config/options.h"
#include "config/profile_file.h"
#include "config/tapcis_params.h"
#include "platform/host_console.h"
#include "platform/host_env.h"
#include "platform/host_files.h"
#include "support/failure_texts.h"
#include "support/file_replace.h"
#include "support/file_search.h"
#include "support/linux_hints.h"

const char* search_variable = nullptr;
int16_t operation_beep = 0;

namespace {

const char PROFILE_NAME[] = "WEFTSORT.INI";
const char PROGRAM_NAME[] = "WEFTSORT.EXE";

}  // namespace

void select_search_variable() {
  search_variable = nullptr;
  for (const char* name : {"TAPPATH", "TAPCIS", "PATH"}) {
    if (host_getenv(name)) {
      search_variable = name;
      return;
    }
  }
}

int create_profile() {
  std::string program;
  search_file(PROGRAM_NAME, search_variable, &program);
  collapse_drive_backslash(&program);
  if (program.empty()) {
    con_printf("Unable to locate %s or %s.  Specify the directory that\n", PROFILE_NAME,
               PROGRAM_NAME);
    con_printf("contains either file in environment variable TAPPATH or PATH.\n");
    hint_profile_missing(tapcis.path, "");
    return 1;
  }
  std::string path = with_extension(program, ".INI");
  HostOutput* file = host_open_output(path.c_str(), OpenMode::Write);
  if (!file || host_close(file) != 0) {
    print_file_failure("Create", "Configuration", PROFILE_NAME);
    hint_profile_missing(tapcis.path, path);
    return 1;
  }
  return 0;
}

int locate_program_files() {
  // A mistyped drive mapping would send every name to the wrong directory or
  // to none: nothing is done with it.
  std::string entry, reason;
  if (host_drive_mapping_refused(&entry, &reason)) {
    con_printf("Drive mapping \"%s\" in WEFTSORT_DRIVES %s\n", entry.c_str(), reason.c_str());
    return 1;
  }
  select_search_variable();
  operation_beep = 0;
  if (read_tapcis_parameters(&tapcis, search_variable) != 0) return 1;
  if (open_profile(&profile, PROFILE_NAME, search_variable) != 0) {
    // A profile that exists but cannot be opened is never replaced.
    if (!profile.path.empty()) return 1;
    if (create_profile() != 0) return 1;
    con_printf("File %s created\n\n", PROFILE_NAME);
    if (open_profile(&profile, PROFILE_NAME, search_variable) != 0) return 1;
    hint_profile_created(profile.path);
  }
  const std::string* beep = get_profile_value(&profile, "Weftsort operation", "Beep");
  operation_beep = beep ? value_for_word(ON_OFF_DEFAULT_OFF, beep->c_str()) : 0;
  return 0;
}
