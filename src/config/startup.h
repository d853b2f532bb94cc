// Start-up: choosing the search variable, reading the TapCIS parameter file,
// opening (or on a first run creating) the profile, reading the run's beep.
#pragma once

#include <cstdint>

// "TAPPATH", "TAPCIS", "PATH" or nullptr; chosen by locate_program_files.
extern const char* search_variable;
extern int16_t operation_beep;

// Sets search_variable from the environment; the parameter file is looked
// up along it.
void select_search_variable();
// 0 when the run can go on, 1 when it must stop (the reason printed).
int locate_program_files();
int create_profile();
