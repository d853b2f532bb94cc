// Inside the host layer only: how a DOS path becomes a host path. The drive
// gives a host root (WEFTSORT_DRIVES), each component is looked up in the
// per-run table of DOS names of its host directory. The open-file half of the
// layer (host_files.cc) resolves every path through here and reports the
// names it adds or removes, so that the tables follow the program's own
// changes without reading a directory again.
#pragma once

#include <string>

namespace host_paths {

struct Resolved {
  std::string host;     // host path
  bool exists = false;  // the final component exists on the host
  std::string dos;      // the path as given, each component found in its DOS form
  std::string dir;      // host directory of the final component
  std::string name;     // host name of the final component
};

// The host path of `dos_path`; false when a drive, a directory on the way or
// the name itself cannot be had (`want_dos` also fills Resolved::dos).
bool resolve(const char* dos_path, Resolved* out, bool want_dos = false);
// The program added (`added`) or removed the name `host_path`: its
// directory's table is brought up to date and the watch's event expected.
void follow_change(const std::string& host_path, bool added);

bool is_regular(const std::string& host);
// The file a symbolic link finally names; any other path as it is.
std::string link_followed(const std::string& host);
std::string directory_of(const std::string& host);
std::string join(const std::string& dir, const std::string& name);

}  // namespace host_paths
