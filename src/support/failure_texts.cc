// The shared failure texts.
#include "support/failure_texts.h"

#include "platform/host_console.h"

// Both texts go to con_printf with their arguments inserted unchanged and their own line end;
// neither function returns a status.
void print_out_of_memory(const char* structure) {
  con_printf("  Out of memory during %s allocation\n", structure);
}

void print_file_failure(const char* verb, const char* kind, const std::string& path) {
  con_printf("Unable to %s %s file %s\n", verb, kind, path.c_str());
}
