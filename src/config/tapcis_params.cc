// Reading the TapCIS parameter file: the user's ID, the directory of the
// forum message files, and the forum table with its active marks.
#include "config/tapcis_params.h"

#include <string>

#include "platform/ascii.h"
#include "platform/host_console.h"
#include "platform/host_env.h"
#include "platform/host_files.h"
#include "support/dos_names.h"
#include "support/failure_texts.h"
#include "support/file_search.h"
#include "support/linux_hints.h"
#include "support/text_lines.h"

TapcisParameters tapcis;

namespace {

constexpr int FORUM_COUNT = 20;
constexpr int USER_ID_LINE = 12;
constexpr int DIRECTORY_LINE = 14;
constexpr int FIRST_NAME_LINE = 20;  // forum i: name at 20 + 3i, active mark at 22 + 3i
constexpr int LAST_LINE = 82;        // the file must reach this line
constexpr int LINE_CAPACITY = 80;
constexpr size_t USER_ID_MAX = 19;
constexpr size_t FORUM_NAME_MAX = 8;

// One leading '!' is dropped and the first semicolon ends the ID, so "!AB;note" gives "AB".
void take_user_id(TapcisParameters* params, const char* line) {
  std::string id = line[0] == '!' ? line + 1 : line;
  if (id.size() > USER_ID_MAX) id.resize(USER_ID_MAX);
  size_t semicolon = id.find(';');
  if (semicolon != std::string::npos) id.resize(semicolon);
  params->user_id = id;
}

// Text up to the first colon is dropped, and the cut to 8 characters comes before trimming, so
// blanks right after the colon use up part of the 8.
void take_forum_name(TapcisParameters* params, int forum, const std::string& line) {
  size_t colon = line.find(':');
  std::string name = colon == std::string::npos ? line : line.substr(colon + 1);
  if (name.size() > FORUM_NAME_MAX) name.resize(FORUM_NAME_MAX);
  name.resize(static_cast<size_t>(trim_right(name.data(), static_cast<int>(name.size()))));
  params->forums[forum].name = name;
}

void take_line(TapcisParameters* params, int number, char* line) {
  if (number == USER_ID_LINE) {
    take_user_id(params, line);
  } else if (number == DIRECTORY_LINE) {
    params->message_directory = line;
  } else if (number >= FIRST_NAME_LINE) {
    int offset = number - FIRST_NAME_LINE;
    int forum = offset / 3;
    if (forum >= FORUM_COUNT) return;
    if (offset % 3 == 0) take_forum_name(params, forum, line);
    if (offset % 3 == 2) params->forums[forum].active = line[0] == '*';
  }
}

}  // namespace

int read_tapcis_parameters(TapcisParameters* params, const char* search_variable) {
  // A failure part way leaves the values taken so far, so *params is complete only when 0 is
  // returned.
  for (ForumEntry& forum : params->forums) forum = ForumEntry();
  params->user_id.clear();
  params->message_directory.clear();
  params->path.clear();

  const char* variable = host_getenv("TAPPARAMS");
  std::string file_name = variable ? variable : "PARAMS.CIS";
  std::string found;
  search_file(file_name.c_str(), search_variable, &found);
  collapse_drive_backslash(&found);
  if (found.empty()) {
    con_printf("Unable to locate \"%s\".  Specify the directory that contains this\n",
               file_name.c_str());
    con_printf("TapCIS file in environment variable TAPPATH or PATH.\n");
    hint_parameters_missing(file_name.c_str(), search_variable);
    return 1;
  }
  std::string full;
  if (make_full_path(found.c_str(), &full) != 0) {
    con_printf("Bad filename for parameters: %s\n", found.c_str());
    return 1;
  }
  ascii_upper_in_place(&full);
  // Set before the open, so a file that was found but could not be read still leaves its path.
  params->path = full;
  HostInput* file = host_open_input(full.c_str());
  if (!file) {
    print_file_failure("open", "Parameter", full);
    return 1;
  }
  char line[LINE_CAPACITY];
  for (int number = 1; number <= LAST_LINE; ++number) {
    int consumed = 0;
    if (read_text_line(line, LINE_CAPACITY, file, &consumed) != 0) {
      con_printf("Error while reading TapCIS parameter file %s\n", full.c_str());
      host_close(file);
      return 1;
    }
    take_line(params, number, line);
  }
  host_close(file);
  return 0;
}
