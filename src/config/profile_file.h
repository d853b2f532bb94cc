// The profile WEFTSORT.INI: section headers read at open, a section's keys read
// at its first use, changes kept in memory, and one rewrite at the end of the
// run that copies everything the user wrote and changes only what changed.
// Lines of any length are read and written back whole.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host_files.h"

struct ProfileKey {
  std::string name;
  std::string value;
  bool deleted = false;
  bool written = false;
  // Which line of its section the key was read from (1 = the line after the
  // header); 0 for a key set during the run. Saving rewrites each line from
  // the key read there, so repeated names keep their own lines.
  uint32_t line = 0;
};

struct ProfileSection {
  std::string name;
  int64_t position = 0;  // where the line after the header starts; 0 in memory
  bool loaded = false;
  bool changed = false;
  uint32_t line_count = 0;
  // File order, new keys at the end. A deque, so that appending a key never
  // moves the values handed out by get_profile_value.
  std::deque<ProfileKey> keys;
};

// What a run changed, in order: replayed onto the profile as another run may
// have saved it meanwhile, so that two runs never undo each other's records.
struct ProfileChange {
  enum Kind : uint8_t { ADD_SECTION, SET_VALUE, DELETE_KEY };
  Kind kind;
  std::string section;
  std::string key;
  std::string value;
};

struct ProfileFile {
  HostInputPtr stream;
  bool changed = false;
  std::string path;  // full DOS path, upper case
  // File order, new sections at the end. Held by pointer so that references
  // handed out (CommandOption, OptionSet descriptions) stay valid.
  std::vector<std::unique_ptr<ProfileSection>> sections;
  // The same sections by name (names are unique): a run that records many
  // files must not search the whole list for each of them.
  std::unordered_map<std::string, ProfileSection*> sections_by_name;
  std::vector<ProfileChange> journal;
};

// The program's one profile.
extern ProfileFile profile;

// 0 on success. 1 when not found (path left empty, no message) or found but not
// openable (path set, "Unable to open file %s\n" printed).
int open_profile(ProfileFile* p, const char* file_name, const char* search_variable);
ProfileSection* find_profile_section(ProfileFile* p, const std::string& name);
int add_profile_section(ProfileFile* p, const std::string& name);
// nullptr when the section or the key does not exist. The pointer stays valid
// until that key's value is replaced or the profile is closed.
const std::string* get_profile_value(ProfileFile* p, const std::string& section,
                                     const std::string& key);
int set_profile_value(ProfileFile* p, const std::string& section, const std::string& key,
                      const std::string& value);
int delete_profile_key(ProfileFile* p, const std::string& section, const std::string& key);
// Saves when changed, then releases everything; 1 when the save failed
// (reported). Saving takes the profile's lock (see host_lock), reads the
// profile again as it stands on disk and replays this run's changes onto it.
int close_profile(ProfileFile* p);
int load_section_keys(ProfileFile* p, ProfileSection* section);
int save_profile(ProfileFile* p);
