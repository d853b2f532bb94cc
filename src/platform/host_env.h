// Environment as the program sees it. PATH is presented as a DOS list:
// ';'-separated, each host directory in DOS form on the drive that maps it
// (directories outside every mapped drive are left out). Every other variable
// is passed through as the user wrote it.
#pragma once

// The value, or nullptr when the variable is not set. The returned text stays
// valid until the next call for the same name.
const char* host_getenv(const char* name);
