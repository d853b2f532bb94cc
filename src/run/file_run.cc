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
#include "support/speaker.h"

std::vector<CommandOption> command_options;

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
  load_option_section("Weftsort defaults", true, options, nullptr);
  if (const ProfileSection* file_section = choose_file_section(full_path))
    load_option_section(file_section->name, false, options, nullptr);
  for (const CommandOption& option : command_options) {
    load_option_section(option.section->name, false, options,
                        option.number_text ? option.number_text->c_str() : nullptr);
  }
}

// True when the user answers y, false for n; other keys are ignored.
bool confirm_processing() {
  con_printf("  Confirm processing this file (y/n)? ");
  for (;;) {
    int key = read_key();
    if (key >= 'A' && key <= 'Z') key = key - 'A' + 'a';
    if (key == 'y') {
      con_printf("Yes\n");
      return true;
    }
    if (key == 'n') {
      con_printf("No\n");
      return false;
    }
  }
}

void print_word_line(const char* key, int16_t value) {
  const char* word = word_for_value(words_for_key(key), value);
  con_printf("  %s=%s\n", key, word ? word : "");
}

void print_age_line(const char* key, float age) {
  con_printf("  %s=", key);
  if (age < 0.0f)
    con_printf("None\n");
  else
    con_printf("%g\n", static_cast<double>(age));
}

}  // namespace

void print_settings_listing(const OptionSet& o) {
  con_printf("\n");
  print_word_line("Sort", o.sort);
  print_age_line("Message age", o.message_age);
  print_age_line("Thread age", o.thread_age);
  print_word_line("Save aged", o.save_aged);
  print_word_line("Process transaction file", o.process_transaction_file);
  print_word_line("Delete private message", o.delete_private_message);
  print_word_line("News flash", o.news_flash);
  print_word_line("Reset message mark", o.reset_message_mark);
  print_word_line("Mark new message", o.mark_new_message);
  print_word_line("Mark new duplicate", o.mark_new_duplicate);
  print_word_line("Reply style", o.reply_style);
  print_word_line("Navigation", o.navigation);
  print_word_line("Thread mark style", o.thread_mark_style);
  print_word_line("Clean message", o.clean_message);
  print_word_line("Compare last processing", o.compare_last_processing);
  print_word_line("Save backup", o.save_backup);
  print_word_line("Beep", o.beep);
  con_printf("\n");
}

int process_file(const char* name) {
  std::string full_path;
  if (make_full_path(name, &full_path) != 0) {
    con_printf("Bad filename specified: %s\n", name);
    return 1;
  }
  to_upper(&full_path);

  HostFilePtr input(host_open(full_path.c_str(), OpenMode::Read));
  if (!input) {
    con_printf("File \"%s\" does not exist.\n", full_path.c_str());
    return 1;
  }
  con_printf("Processing %s\n", full_path.c_str());

  OptionSet options;
  assemble_options(full_path, &options);
  if (options.description) con_printf("  %s\n", options.description->c_str());
  if (options.display_functions) print_settings_listing(options);
  if (options.verify && !confirm_processing()) return 0;  // closes the file untouched

  int result = process_message_file(std::move(input), full_path, options);
  if (options.beep) sound_file_done_sweep();
  return result;
}
