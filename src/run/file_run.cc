// The run for one message file: the checked path, the option set assembled
// from the profile, the description and settings, the confirmation, the
// pipeline and the file-done sweep.
#include "run/file_run.h"

#include <cstring>
#include <string>
#include <utility>

#include "config/tapcis_params.h"
#include "engine/pipeline.h"
#include "platform/ascii.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_lock.h"
#include "support/dos_names.h"
#include "support/file_replace.h"
#include "support/linux_hints.h"
#include "support/speaker.h"

std::vector<CommandOption> command_options;
bool file_failed = false;

namespace {

void to_upper(std::string* text) { ascii_upper_in_place(text); }

// The companion files of every message file handled so far in this run, by
// host identity: a later name that turns out to be one of them (through a
// link, say) is not processed as a message file.
struct SeenCompanion {
  std::string path;
  HostFileIdentity id;
};
std::vector<SeenCompanion> companions_seen;

bool same_file(const HostFileIdentity& a, const HostFileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

void say_waiting(void* context) {
  const std::string& path = *static_cast<const std::string*>(context);
  con_printf("File \"%s\" is in use by another run; waiting up to %d seconds.\n", path.c_str(),
             host_lock_wait_seconds());
}

const char* const COMPANION_KINDS[][2] = {
    {"BAK", "a backup"},       {"$$$", "a temporary"},   {"AGE", "an archive"},
    {"AG$", "a pending aged"}, {"TOX", "a transaction"}, {"TO$", "a temporary transaction"}};

// The kind of companion file the host name's extension marks, or nullptr.
const char* companion_kind_of_name(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return nullptr;
  std::string ext = name.substr(dot + 1);
  to_upper(&ext);
  for (const auto& kind : COMPANION_KINDS)
    if (ext == kind[0]) return kind[1];
  return nullptr;
}

// The kind of companion the file at `full_path` is, by its name or as a
// companion of a file handled before in this run; nullptr for neither.
const char* companion_kind(const std::string& full_path) {
  std::string host;
  if (host_resolve(full_path.c_str(), &host))
    if (const char* kind = companion_kind_of_name(host)) return kind;
  HostFileIdentity id;
  if (host_file_identity(full_path.c_str(), &id) != 0) return nullptr;
  for (const SeenCompanion& seen : companions_seen) {
    // A companion removed since may have left its inode number to a new file.
    HostFileIdentity now;
    if (same_file(seen.id, id) && host_file_identity(seen.path.c_str(), &now) == 0 &&
        same_file(now, id))
      return "a companion";
  }
  return nullptr;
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

// True when the user answers y, false for n; other keys are ignored. With the
// console text redirected, the terminal still shows the question and which
// file it is about.
bool confirm_processing(const std::string& full_path) {
  static const char PROMPT[] = "  Confirm processing this file (y/n)? ";
  con_terminal_printf("Processing %s\n", full_path.c_str());
  con_prompt_printf("%s", PROMPT);
  for (;;) {
    int key = read_key(PROMPT);
    key = ascii_lower(key);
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

}  // namespace

void assemble_options(const std::string& full_path, OptionSet* options) {
  load_option_section(&profile, "Weftsort defaults", true, options, nullptr);
  if (const ProfileSection* file_section = choose_file_section(full_path))
    load_option_section(&profile, file_section->name, false, options, nullptr);
  for (const CommandOption& option : command_options) {
    load_option_section(&profile, option.section->name, false, options,
                        option.number_text ? option.number_text->c_str() : nullptr);
  }
}

void start_file_runs() {
  file_failed = false;
  companions_seen.clear();
}

void remember_companions(const std::string& full_path) {
  for (const auto& kind : COMPANION_KINDS) {
    HostFileIdentity id;
    std::string companion = companion_path(full_path, (std::string(".") + kind[0]).c_str());
    if (host_file_identity(companion.c_str(), &id) == 0) companions_seen.push_back({companion, id});
  }
}

bool skip_companion_file(const std::string& full_path) {
  // Processing one of these would make it its own backup or archive.
  const char* kind = companion_kind(full_path);
  if (!kind) return false;
  con_printf("File \"%s\" is %s file, not a message file; skipped.\n", full_path.c_str(), kind);
  return true;
}

bool refuse_off_drive_name(const char* name) {
  if (host_current_directory_mapped() || !relative_to_current_directory(name)) return false;
  con_printf("Name \"%s\" is relative to the current directory %s, which lies on no drive (%s)\n",
             name, host_working_directory().c_str(), host_drive_mapping_text().c_str());
  file_failed = true;
  return true;
}

HostInputPtr open_named_file(const char* name, std::string* full_path) {
  full_path->clear();
  if (refuse_off_drive_name(name)) return nullptr;
  // Every component in its DOS name, so that a long host name becomes its
  // alias here and is never cut down to the name of another file.
  std::string shown;
  if (!host_dos_form(name, &shown)) shown = name;
  if (make_full_path(shown.c_str(), full_path) != 0) {
    // As typed, but in upper case: the whole name is upper-cased before it
    // is looked at.
    std::string typed = name;
    to_upper(&typed);
    con_printf("Bad filename specified: %s\n", typed.c_str());
    return nullptr;
  }
  to_upper(full_path);
  if (has_long_component(shown.c_str())) {
    *full_path = name;
    to_upper(full_path);
    con_printf("File \"%s\" does not exist.\n", full_path->c_str());
    return nullptr;
  }
  HostInputPtr input(host_open_input(full_path->c_str()));
  if (!input) con_printf("File \"%s\" does not exist.\n", full_path->c_str());
  return input;
}

bool lock_files_of(const std::string& full_path, bool exclusive, FileLock* lock) {
  std::string by_name, by_target, real = full_path;
  if (!host_lock_path(companion_path(full_path, ".LCK").c_str(), &by_name)) return true;
  if (!host_link_target(full_path.c_str(), &real) ||
      !host_lock_path(companion_path(real, ".LCK").c_str(), &by_target) || by_target == by_name)
    by_target.clear();
  // Always the name's lock first, so two runs never wait on each other.
  std::string shown = full_path;
  const int wait = host_lock_wait_seconds();
  LockResult result = host_lock(by_name, exclusive, wait, full_path.c_str(), say_waiting, &shown,
                                &lock->by_name.lock);
  if (result != LockResult::Busy && !by_target.empty())
    result = host_lock(by_target, exclusive, wait, real.c_str(), say_waiting, &shown,
                       &lock->by_target.lock);
  if (result != LockResult::Busy) return true;
  host_unlock(&lock->by_name.lock);
  con_printf("File \"%s\" is still in use by another run; skipped.\n", full_path.c_str());
  file_failed = true;
  return false;
}

int process_file(const char* name) {
  std::string full_path;
  HostInputPtr input = open_named_file(name, &full_path);
  if (!input) {
    // A name refused as off the drives was explained already.
    if (!full_path.empty()) hint_missing_file(full_path.c_str());
    file_failed = true;
    return 1;
  }
  if (skip_companion_file(full_path)) return 1;
  // Held until the file and every companion are settled, so that another
  // run never writes the same temporary, pending file or archive.
  FileLock lock;
  if (!lock_files_of(full_path, true, &lock)) return 1;
  // Opened again under the lock: a run that held it may have replaced the
  // file since it was first opened.
  input.reset(host_open_input(full_path.c_str()));
  if (!input) {
    con_printf("File \"%s\" does not exist.\n", full_path.c_str());
    file_failed = true;
    return 1;
  }
  con_printf("Processing %s\n", full_path.c_str());
  hint_host_file(full_path);

  OptionSet options;
  assemble_options(full_path, &options);
  if (options.description) con_printf("  %s\n", options.description->c_str());
  if (options.display_functions) print_settings_listing(options);
  if (options.verify && !confirm_processing(full_path)) return 0;  // closes the file untouched

  int result = process_message_file(std::move(input), full_path, options, &profile, tapcis.user_id);
  remember_companions(full_path);
  if (options.beep) sound_file_done_sweep();
  if (result != 0) file_failed = true;
  return result;
}
