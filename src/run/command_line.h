// The command line, left to right: option words ("/" or "-"), forum
// specifications ("!" or "!!") and file specifications with wildcards.
#pragma once

#include <functional>
#include <string>

// Receives each file name that a specification yields.
using FileAction = std::function<void(const char* name)>;
// A "!" or "!!" forum specification and a file specification, expanded as
// the processing run expands them (with its messages for what matches
// nothing); every forum is taken at most once per run.
void expand_forum_spec(const char* arg, const FileAction& take);
void expand_file_spec(const char* arg, const FileAction& take);

// 0 when every argument was handled, 1 when an option word was rejected.
int process_command_line(int argc, char** argv);
int apply_option_word(const char* word);
int add_named_option(const char* word);
// Stores one name found for the file specification being handled; 0 when
// stored, 1 when there was no memory for it.
int collect_file_name(const std::string& name);
