// Hints for Linux users: one line on standard error (con_hint) that says in
// host terms what a console message has just said in DOS terms — which host
// file was looked for, how drives map, how a profile comes to exist. Each
// follows the console message it explains; none changes standard output.
#pragma once

#include <string>

#include "platform/dos_alias.h"

// True when `argument`, taken as a Linux path, names something that exists.
bool host_path_exists(const char* argument);
// The word `argument` (with its leading '/') was rejected as an option and
// names an existing host path: how to name that file instead.
void hint_host_path_word(const char* argument);
// An option word beginning with "--" that the program does not know.
void hint_unknown_long_word(const char* argument);
// An option word that names no section: where the profile is, and for the
// words people try for help (-h, /?), where the help is.
void hint_unknown_option(const char* word, const std::string& profile_dos_path);
// A message file that could not be opened: the host path looked for, or the
// host directory or drive that is missing.
void hint_missing_file(const char* dos_path);
// A filespec that matched nothing: the host directory searched, and the
// backslashes the shell took when the name typed shows signs of it.
void hint_no_match(const char* dos_spec);
// A file processed or exported whose DOS path is not its host path (an alias
// on the way, not just letter case): the host path.
void hint_host_file(const std::string& dos_path);
// Two host names of one directory came to the same DOS name.
void hint_name_collision(const NameCollision& collision);
// The forum directory (line 14 of the parameter file) lacks its final '\', so
// forum names are glued to the directory's last name.
void hint_forum_directory(const std::string& message_directory, const std::string& example_path);
// The parameter file was found nowhere along the search; when the current
// directory lies on no drive, that it was not looked for there, with the
// mapping.
void hint_parameters_missing(const char* file_name, const char* search_variable);
// The program could not start and was given no arguments: where the usage
// text is to be had.
void hint_usage_without_start();
// No profile anywhere and none could be made: how to create one beside the
// parameter file; `not_created` is the DOS path that could not be created
// (empty when there was no place to create one).
void hint_profile_missing(const std::string& parameters_dos_path, const std::string& not_created);
// A profile was created: its host path.
void hint_profile_created(const std::string& dos_path);
