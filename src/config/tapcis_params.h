// The TapCIS parameter file (PARAMS.CIS or $TAPPARAMS): user ID, message
// directory, and the table of 20 forums.
#pragma once

#include <string>

struct ForumEntry {
  std::string name;  // at most 8 characters; empty for a free entry
  bool active = false;
  bool processed = false;
};

struct TapcisParameters {
  ForumEntry forums[20];
  std::string message_directory;
  std::string user_id;
  std::string path;  // full DOS path of the file read; empty until it is found
};

// The run's parameters, read once at start-up.
extern TapcisParameters tapcis;

// Fills *params from the parameter file found along `search_variable` (an
// environment variable's name, or nullptr for the current directory only).
// 0 when read; 1 when not found, unusable or too short (reason printed).
int read_tapcis_parameters(TapcisParameters* params, const char* search_variable);
