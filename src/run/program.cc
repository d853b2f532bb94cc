// The run sequence: banner, start-up, usage or the command line, saving the
// profile, the closing sweep. Words of two dashes that the program itself
// knows are taken first, before any file is looked for.
#include "run/program.h"

#include <cstring>

#include "config/profile_file.h"
#include "config/startup.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "run/command_line.h"
#include "run/export_command.h"
#include "run/file_run.h"
#include "support/linux_hints.h"
#include "support/speaker.h"

namespace {

const char VERSION[] = "1.2";

int show_help(int, char**) {
  print_usage();
  con_printf("          weftsort --help      shows this text\n");
  con_printf("          weftsort --version   shows the version\n");
  con_printf("          weftsort --export mbox filespec... > forum.mbox\n");
  con_printf("          weftsort --export maildir DIR filespec...\n");
  con_printf("                               writes the forums as mail for mail programs\n");
  con_printf("          weftsort --export html DIR filespec...\n");
  con_printf("                               writes them as web pages for any browser\n\n");
  con_printf("In a shell, put words with ! or \\ in single quotes: weftsort '!*' 'FORUMS\\*'\n");
  con_printf("Drives map to directories: export WEFTSORT_DRIVES='C=/home/me/dos'\n");
  con_printf("More in the manual page: man weftsort\n");
  return EXIT_RUN_DONE;
}

int show_version(int, char**) {
  con_printf("weftsort %s\n", VERSION);
  return EXIT_RUN_DONE;
}

// The program's own words. Each runs instead of the normal run, given the
// whole command line; a single dash, and any word not listed here, still
// names an option section of the profile.
struct ProgramWord {
  const char* word;
  int (*run)(int argc, char** argv);
};
const ProgramWord PROGRAM_WORDS[] = {
    {"--help", show_help},
    {"--version", show_version},
    {EXPORT_COMMAND, run_export_command},
};

// The first argument that is a program word, or nullptr.
const ProgramWord* find_program_word(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const ProgramWord& entry : PROGRAM_WORDS) {
      if (std::strcmp(argv[i], entry.word) == 0) return &entry;
    }
  }
  return nullptr;
}

void print_banner() {
  con_printf("\nWeftsort  Version %s\n", VERSION);
  con_printf("Copyright (c) The Weftsort Project\n");
  con_printf("This is free software.\n");
  con_printf("\n");
}

}  // namespace

void print_usage() {
  con_printf("Usage:    WEFTSORT [options] filespec [[options] filespec ...]\n\n");
  con_printf("options:  Options are defined by the user in file WEFTSORT.INI\n");
  con_printf("filespec: Wildcards are permitted, extension defaults to .MSG\n");
  con_printf("          Prefix name with '!' or '!!' to use TapCIS parameter file\n\n");
}

int run_program(int argc, char** argv) {
  // A run starts from the disk as it is: DOS names and companions seen by an
  // earlier run in this process are forgotten.
  host_reset_drives();
  set_name_collision_reporter(hint_name_collision);
  if (const ProgramWord* entry = find_program_word(argc, argv)) return entry->run(argc, argv);
  print_banner();
  if (locate_program_files() != 0) {
    con_printf("Weftsort is unable to continue\n");
    if (argc <= 1) hint_usage_without_start();
    return EXIT_STARTUP_FAILED;
  }
  int status = EXIT_RUN_DONE;
  start_file_runs();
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
