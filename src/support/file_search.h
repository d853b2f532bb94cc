// Finding a file in the current directory, then along a ';'-separated list of
// directories held by an environment variable.
#pragma once

#include <string>

// Sets *path to the DOS path of the first place where `file_name` exists, or
// to "" when it exists nowhere. `variable_name` may be nullptr.
void search_file(const char* file_name, const char* variable_name, std::string* path);

// "C:\\\\NAME" -> "C:\\NAME": removes the third character when the third and
// fourth are both backslashes.
void collapse_drive_backslash(std::string* path);
