// The run sequence: banner, start-up, usage or the command line, saving the
// profile, the closing sweep.
#include "run/program.h"

#include "config/profile_file.h"
#include "config/startup.h"
#include "platform/host_console.h"
#include "run/command_line.h"
#include "run/file_run.h"
#include "support/speaker.h"

namespace {
const char VERSION[] = "1.2";
}

void print_banner() {
  con_printf("\nWeftsort  Version %s\n", VERSION);
  con_printf("Copyright (c) The Weftsort Project\n");
  con_printf("This is free software.\n");
  con_printf("\n");
}

void print_usage() {
  con_printf("Usage:    WEFTSORT [options] filespec [[options] filespec ...]\n\n");
  con_printf("options:  Options are defined by the user in file WEFTSORT.INI\n");
  con_printf("filespec: Wildcards are permitted, extension defaults to .MSG\n");
  con_printf("          Prefix name with '!' or '!!' to use TapCIS parameter file\n\n");
}

int run_program(int argc, char** argv) {
  print_banner();
  if (locate_program_files() != 0) {
    con_printf("Weftsort is unable to continue\n");
    return EXIT_STARTUP_FAILED;
  }
  int status = EXIT_RUN_DONE;
  file_failed = false;
  if (argc <= 1) {
    print_usage();
  } else if (process_command_line(argc, argv) != 0) {
    status = EXIT_OPTION_REJECTED;
  }
  // Saved also after a stopped command line: the files processed before the
  // bad option have their bookkeeping to keep.
  if (close_profile(&profile) != 0) file_failed = true;
  if (status == EXIT_RUN_DONE && file_failed) status = EXIT_FILE_FAILED;
  if (operation_beep) sound_closing_sweep();
  return status;
}
