// DOS file names: checked absolute 8.3 paths, wildcard expansion through the
// directory search, and the wildcard matcher used for forum names and File
// sections.
#pragma once

#include <functional>
#include <string>

// Longest full path accepted.
constexpr int FULL_PATH_MAX = 64;

// Nonzero for A-Z a-z 0-9 and "$&#@!%`'()-_^~".
int is_name_char(int c);

// 0 = A:.
int current_drive();
// drive_number 1 = A:, 0 = current: writes "C:\" plus the directory reported
// by DOS into *out; 0 on success, 1 for an invalid drive.
int current_directory(int drive_number, std::string* out);

// In place on the path part (the text after "d:"); 0 on success, 1 on failure.
int collapse_dot_components(std::string* path_part);
int normalize_path_components(std::string* path_part);

// Turns a specification into "c:\dir\name.ext" (lower case, at most 64
// characters). '/' is taken as '\'. 0 on success, 1 on failure.
int make_full_path(const char* spec, std::string* out);

// True when `spec` names a place relative to the current directory of the
// current drive (no root given, and no drive or the current one).
bool relative_to_current_directory(const char* spec);

// True when a component of `spec` is longer than 8.3 (a name make_full_path
// would cut down to 8 and 3 characters).
bool has_long_component(const char* spec);

// 1 when `subject` matches `pattern` ('*', '?', no backtracking), else 0.
int match_wildcard(const char* pattern, const char* subject);

// Calls `take` with the directory part of `spec` followed by each found name,
// in directory order; returns how many calls returned 0.
int list_matching_files(const char* spec, const std::function<int(const std::string&)>& take);
