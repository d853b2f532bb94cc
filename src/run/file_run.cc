// The run for one message file: the checked path, the option set assembled
// from the profile, the description and settings, the confirmation, the
// pipeline and the file-done sweep.
#include "run/file_run.h"

#include <cstring>
#include <string>
#include <utility>

#include "engine/pipeline.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "support/dos_names.h"
#include "support/linux_hints.h"
#include "support/speaker.h"

std::vector<CommandOption> command_options;
bool file_failed = false;

namespace {

void to_upper(std::string* text) {
  for (char& c : *text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

const char FILE_PREFIX[] = "File ";
constexpr size_t FILE_PREFIX_LENGTH = sizeof FILE_PREFIX - 1;

// A File section whose pattern matches `subject`; sections holding "Use higher
// level" are bookkeeping, never options.
bool file_section_applies(const ProfileSection& section, const std::string& subject) {
  const std::string& name = section.name;
  if (name.compare(0, FILE_PREFIX_LENGTH, FILE_PREFIX) != 0) return false;
  if (!match_wildcard(name.c_str() + FILE_PREFIX_LENGTH, subject.c_str())) return false;
  return get_profile_value(&profile, name, "Use higher level") == nullptr;
}

// The base-name pass first, then the full-path pass, each later candidate
// replacing the earlier one: a section naming the directory beats one naming
// only the file.
const ProfileSection* choose_file_section(const std::string& full_path) {
  size_t slash = full_path.rfind('\\');
  std::string base = slash == std::string::npos ? full_path : full_path.substr(slash + 1);
  const ProfileSection* chosen = nullptr;
  const std::string* passes[] = {&base, &full_path};
  for (const std::string* subject : passes) {
    for (const std::unique_ptr<ProfileSection>& section : profile.sections) {
      if (file_section_applies(*section, *subject)) chosen = section.get();
    }
  }
  return chosen;
}

void assemble_options(const std::string& full_path, OptionSet* options) {
  load_option_section(&profile, "Weftsort defaults", true, options, nullptr);
  if (const ProfileSection* file_section = choose_file_section(full_path))
    load_option_section(&profile, file_section->name, false, options, nullptr);
  for (const CommandOption& option : command_options) {
    load_option_section(&profile, option.section->name, false, options,
                        option.number_text ? option.number_text->c_str() : nullptr);
  }
}

// True when the user answers y, false for n; other keys are ignored. With the
// console text redirected, the terminal still shows the question and which
// file it is about.
bool confirm_processing(const std::string& full_path) {
  static const char PROMPT[] = "  Confirm processing this file (y/n)? ";
  con_terminal_printf("Processing %s\n", full_path.c_str());
  con_prompt_printf("%s", PROMPT);
  for (;;) {
    int key = read_key(PROMPT);
    if (key >= 'A' && key <= 'Z') key = key - 'A' + 'a';
    if (key == 'y') {
      con_prompt_printf("Yes\n");
      return true;
    }
    if (key == 'n') {
      con_prompt_printf("No\n");
      return false;
    }
  }
}

void print_listing_line(const OptionKey& k, const OptionSet& o) {
  con_printf("  %s=", k.key);
  if (k.kind == OptionKind::Word) {
    const char* word = word_for_value(k.words, o.*k.word_field);
    con_printf("%s\n", word ? word : "");
    return;
  }
  float age = o.*k.age_field;
  if (age < 0.0f)
    con_printf("None\n");
  else
    con_printf("%g\n", static_cast<double>(age));
}

}  // namespace

void print_settings_listing(const OptionSet& o) {
  con_printf("\n");
  for (int position = 1;; ++position) {
    const OptionKey* listed = nullptr;
    for (const OptionKey* k = OPTION_KEYS; k->key; ++k) {
      if (k->listing_position == position) listed = k;
    }
    if (!listed) break;
    print_listing_line(*listed, o);
  }
  con_printf("\n");
}

HostFilePtr open_named_file(const char* name, std::string* full_path) {
  if (make_full_path(name, full_path) != 0) {
    con_printf("Bad filename specified: %s\n", name);
    return nullptr;
  }
  to_upper(full_path);
  HostFilePtr input(host_open(full_path->c_str(), OpenMode::Read));
  if (!input) con_printf("File \"%s\" does not exist.\n", full_path->c_str());
  return input;
}

int process_file(const char* name) {
  std::string full_path;
  HostFilePtr input = open_named_file(name, &full_path);
  if (!input) {
    file_failed = true;
    hint_missing_file(full_path.c_str());
    return 1;
  }
  con_printf("Processing %s\n", full_path.c_str());

  OptionSet options;
  assemble_options(full_path, &options);
  if (options.description) con_printf("  %s\n", options.description->c_str());
  if (options.display_functions) print_settings_listing(options);
  if (options.verify && !confirm_processing(full_path)) return 0;  // closes the file untouched

  int result = process_message_file(std::move(input), full_path, options);
  if (options.beep) sound_file_done_sweep();
  if (result != 0) file_failed = true;
  return result;
}
