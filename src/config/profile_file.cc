// The profile WEFTSORT.INI: reading section headers, loading a section's keys
// on first use, recording changes, and the one rewrite at the end of the run
// through WEFTSORT.$$$ that keeps the previous file as WEFTSORT.BAK.
#include "config/profile_file.h"

#include <new>
#include <string>
#include <unordered_set>

#include "platform/ascii.h"
#include "platform/host_console.h"
#include "platform/host_lock.h"
#include "support/file_replace.h"
#include "support/file_search.h"
#include "support/text_lines.h"

ProfileFile profile;

namespace {

// Reads one line whole, however long; CRs are dropped and NULs read as blanks.
// Adds the bytes taken to *position. 0 for a line, -1 at end of file.
int read_profile_line(HostInput* stream, std::string* line, int64_t* position) {
  char piece[512];
  bool stored = false;
  line->clear();
  for (;;) {
    int consumed = 0;
    bool line_ended = false;
    int result = read_text_line_piece(piece, sizeof piece, stream, &consumed, &line_ended);
    *position += consumed;
    if (result != 0) return stored ? 0 : -1;
    line->append(piece);
    stored = true;
    if (line_ended) return 0;
  }
}

void trim(std::string* text) {
  if (text->empty()) return;
  text->resize(static_cast<size_t>(trim_right(text->data(), static_cast<int>(text->size()))));
}

// The name of a header line that has been right-trimmed: up to the first ']',
// or to the end of the line without one, right-trimmed again.
std::string header_name(const std::string& trimmed) {
  size_t close = trimmed.find(']', 1);
  std::string name = trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  trim(&name);
  return name;
}

void split_key_line(const std::string& trimmed, std::string* name, std::string* value) {
  size_t separator = trimmed.find_first_of("=:");
  if (separator == std::string::npos) {
    *name = trimmed;
    value->clear();
  } else {
    *name = trimmed.substr(0, separator);
    *value = trimmed.substr(separator + 1);
  }
}

void upper_case(std::string* text) { ascii_upper_in_place(text); }

int read_profile(ProfileFile* p, const std::string& path, bool quiet = false);

void release(ProfileFile* p) {
  p->sections_by_name.clear();
  p->sections.clear();
  p->journal.clear();
  p->stream.reset();
  p->changed = false;
}

void note_change(ProfileFile* p, ProfileChange::Kind kind, const std::string& section,
                 const std::string& key, const std::string& value) {
  p->journal.push_back(ProfileChange{kind, section, key, value});
}

ProfileKey* find_key(ProfileSection* section, const std::string& name) {
  for (ProfileKey& key : section->keys) {
    if (!key.deleted && key.name == name) return &key;
  }
  return nullptr;
}

// The first key of that name that was set during the run, is not deleted and
// has not been written yet; nullptr if none.
ProfileKey* find_key_set_in_run(ProfileSection* section, const std::string& name) {
  for (ProfileKey& key : section->keys) {
    if (key.line == 0 && !key.deleted && !key.written && key.name == name) return &key;
  }
  return nullptr;
}

// The section, loaded; nullptr when missing or its keys cannot be read.
ProfileSection* loaded_section(ProfileFile* p, const std::string& name) {
  ProfileSection* section = find_profile_section(p, name);
  if (!section) return nullptr;
  if (!section->loaded && load_section_keys(p, section) != 0) return nullptr;
  return section;
}

// Writes to the temporary file, remembering whether every write went through.
struct ProfileWriter {
  HostOutput* file;
  bool ok = true;
  void put(const std::string& text) {
    if (ok && host_write(file, text.data(), text.size()) != 0) ok = false;
  }
  void line(const std::string& text) { put(text + "\r\n"); }
  void header(const std::string& name) { put("[" + name + "]\r\n"); }
  void key(const ProfileKey& key) { put(key.name + "=" + key.value + "\r\n"); }
};

// Writes a changed section's lines after its header: comments and blank lines
// where they were, each key line from the key read there (dropped when the
// key was deleted and not set again), then the keys added during the run.
void write_changed_section(ProfileFile* p, ProfileSection* section, ProfileWriter* out,
                           int64_t* position) {
  std::string line;
  size_t next_key = 0;
  for (uint32_t index = 1; index <= section->line_count && out->ok; ++index) {
    if (read_profile_line(p->stream.get(), &line, position) != 0) continue;
    if (line[0] == ';') {
      out->line(line);
      continue;
    }
    trim(&line);
    if (line.empty()) {
      out->line(line);
    } else if (line[0] == '[') {
      out->header(header_name(line));  // a repeated header, counted into this section
    } else {
      while (next_key < section->keys.size() && section->keys[next_key].line != 0 &&
             section->keys[next_key].line < index)
        ++next_key;
      if (next_key < section->keys.size() && section->keys[next_key].line == index) {
        ProfileKey* key = &section->keys[next_key];
        // A key deleted and then set again keeps its old line.
        if (key->deleted) key = find_key_set_in_run(section, key->name);
        if (key) {
          out->key(*key);
          key->written = true;
        }
      }
    }
  }
  for (ProfileKey& key : section->keys) {
    if (!key.deleted && !key.written) {
      out->key(key);
      key.written = true;
    }
  }
  section->changed = false;
}

// Copies the open profile into `out`, rewriting the changed sections and
// appending the sections created during the run. False when a write failed
// or the old file could not be read to its end.
bool copy_profile(ProfileFile* p, HostOutput* file) {
  ProfileWriter out{file};
  HostInput* in = p->stream.get();
  if (!in || host_seek(in, 0) != 0) return false;
  for (auto& section : p->sections) {
    for (ProfileKey& key : section->keys) key.written = false;
  }
  int64_t position = 0;
  size_t next_section = 0;
  std::string line;
  while (out.ok && read_profile_line(in, &line, &position) == 0) {
    if (line[0] != '[') {
      out.line(line);
      continue;
    }
    trim(&line);
    out.header(header_name(line));
    // Sections read from the file come first in the list, in file order; a
    // header whose position matches none repeats an earlier name.
    if (next_section < p->sections.size() && p->sections[next_section]->position != 0 &&
        p->sections[next_section]->position == position) {
      ProfileSection* section = p->sections[next_section++].get();
      if (section->changed && section->loaded) write_changed_section(p, section, &out, &position);
    }
  }
  if (!out.ok || host_failed(in)) return false;
  int64_t mtime = 0;
  int64_t length = 0;
  if (host_file_status(in, &mtime, &length) != 0 || position != length) return false;
  for (auto& section : p->sections) {
    if (!section->changed) continue;
    out.line("");
    out.header(section->name);
    write_changed_section(p, section.get(), &out, &position);
  }
  return out.ok;
}

}  // namespace

int open_profile(ProfileFile* p, const char* file_name, const char* search_variable) {
  release(p);
  p->path.clear();
  std::string found;
  search_file(file_name, search_variable, &found);
  collapse_drive_backslash(&found);
  if (found.empty()) return 1;
  upper_case(&found);
  return read_profile(p, found);
}

namespace {

// Reads the profile at `path` whole into `p` (released first); `quiet`
// leaves the failure to the caller to say.
int read_profile(ProfileFile* p, const std::string& path, bool quiet) {
  release(p);
  p->path = path;
  HostInput* stream = host_open_input(p->path.c_str());
  if (!stream) {
    if (!quiet) con_printf("Unable to open file %s\n", p->path.c_str());
    return 1;
  }
  p->stream.reset(stream);
  try {
    std::unordered_set<std::string> names;
    ProfileSection* current = nullptr;
    uint32_t blank_run = 0;  // blank and comment lines since the last other line
    int64_t position = 0;
    std::string line;
    while (read_profile_line(stream, &line, &position) == 0) {
      trim(&line);
      if (!line.empty() && line[0] == '[') {
        std::string name = header_name(line);
        // A repeated name makes no section; its lines count into the one before.
        if (names.insert(name).second) {
          if (current) current->line_count -= blank_run;
          blank_run = 0;
          auto section = std::make_unique<ProfileSection>();
          section->name = std::move(name);
          section->position = position;
          current = section.get();
          p->sections.push_back(std::move(section));
          p->sections_by_name[current->name] = current;
          continue;
        }
      }
      if (line.empty() || line[0] == ';')
        ++blank_run;
      else
        blank_run = 0;
      if (current) ++current->line_count;
    }
  } catch (const std::bad_alloc&) {
    release(p);
    if (!quiet) con_printf("Unable to open file %s\n", p->path.c_str());
    return 1;
  }
  // A profile read only in part would run the files with options missing and
  // be saved without its lost lines: it is read whole now, or not at all.
  bool whole = !host_failed(stream);
  for (size_t i = 0; whole && i < p->sections.size(); ++i)
    whole = load_section_keys(p, p->sections[i].get()) == 0;
  if (!whole) {
    release(p);
    if (!quiet) con_printf("Unable to open file %s\n", p->path.c_str());
    return 1;
  }
  p->changed = false;
  return 0;
}

}  // namespace

ProfileSection* find_profile_section(ProfileFile* p, const std::string& name) {
  auto found = p->sections_by_name.find(name);
  return found == p->sections_by_name.end() ? nullptr : found->second;
}

int add_profile_section(ProfileFile* p, const std::string& name) {
  try {
    std::string trimmed = name;
    trim(&trimmed);
    if (find_profile_section(p, trimmed)) return 0;
    auto section = std::make_unique<ProfileSection>();
    section->name = std::move(trimmed);
    section->loaded = true;
    section->changed = true;
    ProfileSection* added = section.get();
    p->sections.push_back(std::move(section));
    p->sections_by_name[added->name] = added;
    note_change(p, ProfileChange::ADD_SECTION, added->name, "", "");
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int load_section_keys(ProfileFile* p, ProfileSection* section) {
  if (section->loaded) return 0;
  HostInput* stream = p->stream.get();
  if (!stream || host_seek(stream, section->position) != 0) return 1;
  section->keys.clear();
  try {
    int64_t position = section->position;
    std::string line;
    for (uint32_t index = 1; index <= section->line_count; ++index) {
      if (read_profile_line(stream, &line, &position) != 0) {
        if (host_failed(stream)) return 1;
        break;
      }
      if (line[0] == ';') continue;
      trim(&line);
      if (line.empty() || line[0] == '[') continue;
      ProfileKey& key = section->keys.emplace_back();
      split_key_line(line, &key.name, &key.value);
      key.line = index;
    }
  } catch (const std::bad_alloc&) {
    section->keys.clear();
    return 1;
  }
  section->loaded = true;
  return 0;
}

const std::string* get_profile_value(ProfileFile* p, const std::string& section,
                                     const std::string& key) {
  ProfileSection* s = loaded_section(p, section);
  if (!s) return nullptr;
  ProfileKey* k = find_key(s, key);
  return k ? &k->value : nullptr;
}

int set_profile_value(ProfileFile* p, const std::string& section, const std::string& key,
                      const std::string& value) {
  ProfileSection* s = loaded_section(p, section);
  if (!s) return 1;
  s->changed = true;
  p->changed = true;
  try {
    if (ProfileKey* k = find_key(s, key)) {
      k->value = value;
    } else {
      ProfileKey fresh;
      fresh.name = key;
      fresh.value = value;
      s->keys.push_back(std::move(fresh));
    }
    note_change(p, ProfileChange::SET_VALUE, section, key, value);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

int delete_profile_key(ProfileFile* p, const std::string& section, const std::string& key) {
  ProfileSection* s = loaded_section(p, section);
  if (!s) return 1;
  s->changed = true;
  p->changed = true;
  ProfileKey* k = find_key(s, key);
  if (!k) return 1;
  k->deleted = true;
  try {
    note_change(p, ProfileChange::DELETE_KEY, section, key, "");
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

namespace {

// This run's changes onto `fresh`, the profile as another run may have saved
// it since this one read it. False when memory ran out.
bool replay_changes(const std::vector<ProfileChange>& journal, ProfileFile* fresh) {
  for (const ProfileChange& c : journal) {
    switch (c.kind) {
      case ProfileChange::ADD_SECTION:
        if (add_profile_section(fresh, c.section) != 0) return false;
        break;
      case ProfileChange::SET_VALUE:
        if (set_profile_value(fresh, c.section, c.key, c.value) != 0) return false;
        break;
      case ProfileChange::DELETE_KEY:
        // Gone already is as good as deleted.
        delete_profile_key(fresh, c.section, c.key);
        break;
    }
  }
  return true;
}

}  // namespace

int save_profile(ProfileFile* p) {
  std::string real = p->path;
  host_link_target(p->path.c_str(), &real);
  std::string temp = companion_path(real, ".$$$");
  std::string backup = companion_path(real, ".BAK");
  // Two runs that save at once would share the temporary, and the one that
  // read the profile first would drop what the other recorded.
  HostLockHolder lock;
  std::string lock_path;
  if (host_lock_path(companion_path(real, ".LCK").c_str(), &lock_path) &&
      host_lock(lock_path, true, host_lock_wait_seconds(), real.c_str(), nullptr, nullptr,
                &lock.lock) == LockResult::Busy) {
    con_printf("Unable to update %s\n", p->path.c_str());
    p->changed = false;
    return 1;
  }
  // A profile removed meanwhile is written back as this run read it.
  if (!p->journal.empty() && host_file_exists(p->path.c_str())) {
    ProfileFile fresh;
    if (read_profile(&fresh, p->path, true) != 0 || !replay_changes(p->journal, &fresh)) {
      con_printf("Unable to update %s\n", p->path.c_str());
      p->changed = false;
      return 1;
    }
    fresh.journal.clear();
    std::swap(*p, fresh);
  }
  HostOutput* out = host_open_output(temp.c_str(), OpenMode::Temporary);
  if (!out) {
    con_printf("Unable to update %s\n", p->path.c_str());
    p->changed = false;
    return 1;
  }
  bool ok = copy_profile(p, out);
  // The old profile is moved aside only once the new one is safely on disk.
  if (ok) {
    ok = finish_written_file(out) == 0;
  } else {
    host_close(out);
  }
  p->stream.reset();
  if (ok) {
    // The profile is replaced (or not) whole; a directory that could not be
    // synced still says so, since the next run may find the old profile.
    if (replace_with_backup(p->path, temp, backup) != ReplaceResult::Replaced) ok = false;
  }
  if (!ok) {
    host_remove(temp.c_str());
    con_printf("Unable to update %s\n", p->path.c_str());
  }
  p->stream.reset(host_open_input(p->path.c_str()));
  p->changed = false;
  p->journal.clear();
  return ok ? 0 : 1;
}

int close_profile(ProfileFile* p) {
  int failed = p->changed ? save_profile(p) : 0;
  release(p);
  return failed;
}
