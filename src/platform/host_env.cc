// The environment as a DOS program would see it: PATH in DOS form, the rest
// unchanged; the drive mapping taken apart and checked.
#include "platform/host_env.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/ascii.h"
#include "platform/host_files.h"

namespace {
// Owns the converted text, so the pointer host_getenv returns outlives the call. A map's nodes
// stay put when others are added, so an entry changes only when the same name is asked for again.
std::map<std::string, std::string> translated;
}

const char* host_getenv(const char* name) {
  const char* value = getenv(name);
  if (!value) return nullptr;
  if (std::string(name) != "PATH") return value;
  std::string in = value, out;
  size_t start = 0;
  // The last entry sets `start` to one past the size, which ends the loop. An empty PATH makes one
  // pass with an empty `dir` and gives "".
  while (start <= in.size()) {
    size_t end = in.find(':', start);
    if (end == std::string::npos) end = in.size();
    std::string dir = in.substr(start, end - start);
    std::string dos;
    if (!dir.empty() && dir[0] == '/' && host_to_dos_path(dir, &dos)) {
      if (!out.empty()) out += ';';
      out += dos;
    }
    start = end + 1;
  }
  std::string& slot = translated[name];
  slot = out;
  return slot.c_str();
}

int parse_drive_mapping(const char* text, DriveMapping* mapping, std::string* bad_entry,
                        std::string* reason) {
  *mapping = DriveMapping{};
  if (!text || !*text) {
    mapping->roots['C' - 'A'] = "/";
    return 0;
  }
  bool any = false;
  for (const std::string& item : split_list(text)) {
    const char* why = nullptr;
    size_t eq = item.find('=');
    int letter = ascii_upper(item[0]);
    std::string dir = eq == std::string::npos ? "" : item.substr(eq + 1);
    char real[PATH_MAX];
    struct stat st;
    // The first test that fails supplies the reason, so stat and realpath see only absolute paths.
    // "CD=/x" has its '=' at index 2 and is refused for its letter.
    if (eq == std::string::npos) {
      why = "has no '='";
    } else if (eq != 1 || letter < 'A' || letter > 'Z') {
      why = "does not begin with a drive letter A to Z";
    } else if (dir.empty() || dir[0] != '/') {
      why = "does not name an absolute directory";
    } else if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
               !realpath(dir.c_str(), real)) {
      why = "names a directory that does not exist";
    } else if (!mapping->roots[letter - 'A'].empty()) {
      why = "maps a drive letter given before";
    }
    // One bad entry also discards the good ones before it, so a caller never works with half a
    // mapping.
    if (why) {
      *mapping = DriveMapping{};
      *bad_entry = item;
      *reason = why;
      return 1;
    }
    // `real` is filled here, because an entry reaches this line only after realpath succeeded.
    mapping->roots[letter - 'A'] = real;
    any = true;
  }
  if (!any) mapping->roots['C' - 'A'] = "/";
  return 0;
}
