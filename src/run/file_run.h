// The run for one message file: checked path, option set from the profile
// (defaults, one File section, the command-line options so far), description,
// settings listing, confirmation, the pipeline, the file-done sweep.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/profile_file.h"
#include "platform/host_files.h"
#include "platform/host_lock.h"

struct CommandOption {
  ProfileSection* section = nullptr;
  std::optional<std::string> number_text;  // only for "Option <prefix>#" sections
};

// The option words given so far in this run, in order.
extern std::vector<CommandOption> command_options;
// Set once a named file could not be processed, had errors or was not found,
// or a filespec or "!" name matched nothing; the run then ends with
// EXIT_FILE_FAILED.
extern bool file_failed;
// Clears file_failed and the companions remembered from files handled before.
void start_file_runs();

// The checked full path (upper case, every component by its DOS name) of a
// name and the file opened for reading; nullptr when the name is bad, lies off
// the drives or the file cannot be opened (said here, as for processing). A
// long host name becomes its alias; a long name that names nothing is
// missing, never cut down to the 8.3 name of another file.
HostInputPtr open_named_file(const char* name, std::string* full_path);

// The option set of a file as processing makes it: the defaults, the File
// section that applies to it, the command-line options so far.
void assemble_options(const std::string& full_path, OptionSet* options);

// The locks that keep other runs off a file and its companions: those beside
// its name (archive, transaction and pending files) and, for a symbolic
// link, those beside the file it names (the temporary and the backup).
struct FileLock {
  HostLockHolder by_name;
  HostLockHolder by_target;
};
// Takes them, saying so while it waits. False (said, and file_failed set)
// when another run held one for the whole wait; true when taken, and also
// where no lock can be had (a directory nobody may write to).
bool lock_files_of(const std::string& full_path, bool exclusive, FileLock* lock);

// 1 for a bad name, a file that cannot be opened or one of the program's own
// companion files (".BAK", ".$$$", ".AGE", ".AG$", ".TOX", or a companion of a
// file handled before in this run: skipped with a message, which is no
// failure of the run), 0 when declined, else the pipeline's result (0
// processed or skipped, 1 not processed, 2 errors).
int process_file(const char* name);
// Prints the message and returns true when the file at `full_path` is one of
// the program's own companion files, by its name or as a companion of a file
// handled before in this run (see process_file).
bool skip_companion_file(const std::string& full_path);
// Remembers the companions of a file handled, so that a later name that turns
// out to be one of them is skipped.
void remember_companions(const std::string& full_path);
// Prints why and returns true when `name` is relative to a current directory
// that lies on no drive.
bool refuse_off_drive_name(const char* name);
