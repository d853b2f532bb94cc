// Every engine failure report prints and counts.
#include "engine/failures.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/host_console.h"
#include "support/failure_texts.h"

void report_out_of_memory(EngineState& st, const char* structure) {
  print_out_of_memory(structure);
  ++st.totals.errors;
}

void report_file_failure(EngineState& st, const char* verb, const char* kind,
                         const std::string& path) {
  print_file_failure(verb, kind, path);
  ++st.totals.errors;
}

void report_failure(EngineState& st, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the formatting pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A negative length (a formatting error) leaves the text empty, yet the failure still counts.
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // For "abc" length is 3 and the limit 4; a limit of 3 would lose the "c" to the NUL.
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  // Through "%s", a percent sign in the finished text is not read as a format again.
  con_printf("%s", text.c_str());
  ++st.totals.errors;
}
