// Environment as the program sees it. PATH is presented as a DOS list:
// ';'-separated, each host directory in DOS form on the drive that maps it
// (directories outside every mapped drive are left out). Every other variable
// is passed through as the user wrote it. The drive mapping WEFTSORT_DRIVES is
// read and checked here.
#pragma once

#include <string>

// The value, or nullptr when the variable is not set. The returned text stays
// valid until the next call for the same name.
const char* host_getenv(const char* name);

// Host root directory per drive letter (index 0 = A:), "" when unmapped.
struct DriveMapping {
  std::string roots[26];
};

// Reads a WEFTSORT_DRIVES text ("C=/home/me/dos;D=/mnt/disk2"). Each entry is
// a letter A-Z (either case), '=' and the absolute path of an existing
// directory; empty entries are ignored; a letter may be given once. nullptr or
// "" maps C: to "/". Roots are kept in canonical form (symbolic links and
// trailing slashes resolved). 0 on success; 1 at the first bad entry, with the
// entry and the reason ("has no '='", ...) set and `mapping` left empty.
int parse_drive_mapping(const char* text, DriveMapping* mapping, std::string* bad_entry,
                        std::string* reason);
