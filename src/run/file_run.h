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

struct CommandOption {
  ProfileSection* section = nullptr;
  std::optional<std::string> number_text;  // only for "Option <prefix>#" sections
};

// The option words given so far in this run, in order.
extern std::vector<CommandOption> command_options;
// Set once a named file could not be processed, had errors or was not found;
// the run then ends with EXIT_FILE_FAILED.
extern bool file_failed;

// The checked full path (upper case) of a name and the file opened for
// reading; nullptr when the name is bad or the file cannot be opened (said
// here, as for processing).
HostFilePtr open_named_file(const char* name, std::string* full_path);

// 1 for a bad name or a file that cannot be opened, 0 when declined, else the
// pipeline's result (0 processed or skipped, 1 not processed, 2 errors).
int process_file(const char* name);
void print_settings_listing(const OptionSet& options);
