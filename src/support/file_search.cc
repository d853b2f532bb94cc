// Finding the program's files: the current directory first, then each
// directory of a ';'-separated environment variable.
#include "support/file_search.h"

#include "platform/ascii.h"
#include "platform/host_env.h"
#include "platform/host_files.h"

// Looks for a file in the current directory first, then in each directory of the variable's list,
// in list order; the first hit ends the search. The path is cleared at the start, so an empty
// result means not found.
void search_file(const char* file_name, const char* variable_name, std::string* path) {
  path->clear();
  if (host_file_exists(file_name)) {
    std::string dir;
    if (host_current_directory(0, &dir) == 0) {
      std::string full =
          std::string(1, static_cast<char>('A' + host_current_drive())) + ":\\" + dir;
      // With an empty dir, full is already "C:\", three characters; a longer one such as "C:\T"
      // still needs its separator.
      if (full.size() != 3) full += '\\';
      *path = full + file_name;
      return;
    }
  }
  if (!variable_name) return;
  const char* list = host_getenv(variable_name);
  if (!list) return;
  for (const std::string& dir : split_list(list)) {
    char last = dir.back();
    std::string candidate = dir;
    if (last != '\\' && last != '/' && last != ':') candidate += '\\';
    candidate += file_name;
    if (host_file_exists(candidate.c_str())) {
      *path = candidate;
      return;
    }
  }
}

void collapse_drive_backslash(std::string* path) {
  if (path->size() >= 4 && (*path)[2] == '\\' && (*path)[3] == '\\') path->erase(2, 1);
}
