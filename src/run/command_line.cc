// The command line, read once from left to right. Option words accumulate in
// command_options for every file named after them; forum and file
// specifications are turned into paths and handed to process_file one by one.
#include "run/command_line.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/profile_file.h"
#include "config/tapcis_params.h"
#include "platform/ascii.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "run/file_run.h"
#include "support/dos_names.h"
#include "support/linux_hints.h"

namespace {

// A specification, or a built forum path, must fit in 80 bytes with its NUL;
// DOS could not have named a longer one.
constexpr size_t WORK_BUFFER = 80;

void to_upper(std::string* text) { ascii_upper_in_place(text); }

bool equal_ignoring_case(const char* a, const char* b) { return ascii_equal_ignoring_case(a, b); }

// The names found for one file specification, all of them gathered before the
// first is processed: processing creates, renames and removes files in the
// very directory being searched.
std::vector<std::string> file_name_list;

// Said once per run: every forum path is built the same way.
bool forum_directory_hinted = false;

bool ends_as_directory(const std::string& directory) {
  return directory.empty() || directory.back() == '\\' || directory.back() == '/' ||
         directory.back() == ':';
}

// The hint that follows a rejected option word: a word of two dashes, a Linux
// path, or a section the profile lacks.
void explain_rejected_word(const char* arg) {
  if (arg[0] == '-' && arg[1] == '-')
    hint_unknown_long_word(arg);
  else if (arg[0] == '/' && host_path_exists(arg))
    hint_host_path_word(arg);
  else
    hint_unknown_option(arg + 1, profile.path);
}

void process_one_file(const char* name) { process_file(name); }

}  // namespace

void expand_forum_spec(const char* arg, const FileAction& take) {
  bool include_inactive = arg[1] == '!';
  std::string spec = arg + (include_inactive ? 2 : 1);
  to_upper(&spec);
  std::string pattern = spec;
  std::string extension = "MSG";
  size_t dot = spec.find('.');
  if (dot != std::string::npos) {
    pattern = spec.substr(0, dot);
    extension = spec.substr(dot + 1);
  }
  if (spec.size() >= WORK_BUFFER) {
    // No forum name is that long, and a wildcard pattern this long matches none.
    con_printf("No forum matching \"%s\" found.\n", pattern.c_str());
    file_failed = true;
    return;
  }

  bool found = false;
  for (ForumEntry& forum : tapcis.forums) {
    if (forum.name.empty() || !match_wildcard(pattern.c_str(), forum.name.c_str())) continue;
    found = true;
    if (!forum.active && !include_inactive) {
      con_printf("Forum \"%s\" is not active.\n", forum.name.c_str());
      continue;
    }
    if (forum.processed) {
      con_printf("Forum \"%s\" already processed.\n", forum.name.c_str());
      continue;
    }
    std::string path = tapcis.message_directory + forum.name + "." + extension;
    to_upper(&path);
    if (path.size() >= WORK_BUFFER) {
      con_printf("Bad filename specified: %s\n", path.c_str());
      file_failed = true;
    } else {
      take(path.c_str());
    }
    if (!forum_directory_hinted && !ends_as_directory(tapcis.message_directory)) {
      forum_directory_hinted = true;
      hint_forum_directory(tapcis.message_directory, path);
    }
    forum.processed = true;
  }
  if (!found) {
    con_printf("No forum matching \"%s\" found.\n", pattern.c_str());
    file_failed = true;
  }
}

void expand_file_spec(const char* arg, const FileAction& take) {
  // The search gets the letter case as typed: it tells birds.msg from
  // BIRDS.MSG when both exist. Messages show the upper-case form.
  std::string spec = arg;
  // Only the last component can carry the extension: DIR.X\FILE has none.
  size_t last_separator = spec.find_last_of("\\/");
  size_t name_start = last_separator == std::string::npos ? 0 : last_separator + 1;
  if (spec.find('.', name_start) == std::string::npos) spec += ".MSG";
  std::string shown = spec;
  to_upper(&shown);
  if (spec.size() >= WORK_BUFFER) {
    con_printf("Bad filename specified: %s\n", shown.c_str());
    file_failed = true;
    return;
  }
  if (refuse_off_drive_name(spec.c_str())) return;

  file_name_list.clear();
  int count = list_matching_files(spec.c_str(), collect_file_name);
  if (count == 0) {
    con_printf("No files found matching \"%s\".\n", shown.c_str());
    file_failed = true;
    hint_no_match(spec.c_str());
    return;
  }
  std::vector<std::string> names;
  names.swap(file_name_list);
  for (const std::string& name : names) take(name.c_str());
}

int collect_file_name(const std::string& name) {
  if (fault_alloc_fails("File name")) return 1;
  try {
    file_name_list.push_back(name);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int add_named_option(const char* word) {
  std::string wanted = std::string("Option ") + word;
  if (ProfileSection* section = find_profile_section(&profile, wanted)) {
    command_options.push_back(CommandOption{section, std::nullopt});
    return 1;
  }
  for (const std::unique_ptr<ProfileSection>& section : profile.sections) {
    const std::string& name = section->name;
    if (name.empty() || name.back() != '#') continue;
    size_t prefix_length = name.size() - 1;
    if (wanted.size() < prefix_length || wanted.compare(0, prefix_length, name, 0, prefix_length))
      continue;
    command_options.push_back(CommandOption{section.get(), wanted.substr(prefix_length)});
    return 1;
  }
  return 0;
}

int apply_option_word(const char* word) {
  if (equal_ignoring_case(word, "debug")) return 0;
  if (add_named_option(word) == 0) {
    con_printf("Unknown option: \"%s\"\n", word);
    return 1;
  }
  return 0;
}

int process_command_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '/' || arg[0] == '-') {
      if (apply_option_word(arg + 1) != 0) {
        explain_rejected_word(arg);
        return 1;
      }
    } else if (arg[0] == '!') {
      expand_forum_spec(arg, process_one_file);
    } else {
      expand_file_spec(arg, process_one_file);
    }
  }
  // The entries stay for the run; only the parameters of "#" options go.
  for (CommandOption& option : command_options) option.number_text.reset();
  return 0;
}
