// The export command: the destination, the file specifications one by one,
// progress and the summary on standard error.
#include "run/export_command.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config/profile_file.h"
#include "config/startup.h"
#include "config/tapcis_params.h"
#include "export/export_reading.h"
#include "export/html_export.h"
#include "export/mail_export.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_lock.h"
#include "platform/host_native_files.h"
#include "platform/host_time.h"
#include "run/command_line.h"
#include "run/file_run.h"
#include "run/program.h"
#include "support/linux_hints.h"

namespace {

// Turns an export command line into mail or web pages: it checks the arguments, opens one
// destination (an mbox on standard output, a Maildir or an HTML archive) and sends the files each
// specification yields through export_one_file. One ExportRun is handed by reference through these
// steps and carries the destination, the progress display, the totals and the failure flags. The
// character table and the destination must be ready before the first file, while the mbox is
// closed and the archive index written after the last. A file that fails sets a flag and the loop
// goes on, so the exit status is settled only at the end.
const char USAGE[] =
    "Usage: weftsort --export mbox FILESPEC... > forum.mbox\n"
    "       weftsort --export maildir DIR FILESPEC...\n"
    "       weftsort --export html DIR FILESPEC...\n";

constexpr int BAR_WIDTH = 40;

// State of one export command. An HTML run works with archive, forums and folders; the two mail
// formats work with destination and leave those three alone.
struct ExportRun {
  bool html = false;
  HtmlArchive archive;
  std::vector<HtmlForumSummary> forums;
  // Folder names already given out in this run, so that no two forums share one.
  std::set<std::string> folders;
  MailDestination destination;
  CodePageTable code_page;
  ExportCounts totals;
  // Kept apart from params_usable so that a failed read is remembered too and not tried again for
  // the next "!" name.
  bool params_read = false;
  bool params_usable = false;
  bool any_failed = false;
  // Progress of the current file.
  bool terminal = false;
  int shown_percent = -1;
  int shown_width = 0;  // of the bar shown last, cleared at the file's end
  long shown_count = 0;
};

const char* plural(long n) { return n == 1 ? "" : "s"; }

// A bar on a terminal; elsewhere a count each time another thousand
// messages have gone out.
void show_progress(void* context, int64_t done, int64_t total, long messages) {
  ExportRun& run = *static_cast<ExportRun*>(context);
  if (!run.terminal) {
    // Compares whole thousands, since the count may not stop exactly on one: going from 1990 to
    // 2005 prints, because 1 becomes 2, while 2005 to 2900 does not.
    if (messages / 1000 > run.shown_count / 1000) con_printf("  %ld\r", messages);
    run.shown_count = messages;
    return;
  }
  // An empty total counts as finished, which also avoids dividing by zero.
  int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
  if (percent > 100) percent = 100;
  // Redraws only when the whole percentage changes. The starting value of -1 differs from every
  // percentage, so the first call always draws.
  if (percent == run.shown_percent) return;
  run.shown_percent = percent;
  char bar[BAR_WIDTH + 1];
  // Rounds down: 37 percent of 40 cells is 14 filled, and only 100 percent fills the bar.
  int filled = percent * BAR_WIDTH / 100;
  for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
  bar[BAR_WIDTH] = '\0';
  // The width of what is shown, "\r" not counted, so that all of it is
  // cleared: a count of six digits outgrew a fixed width.
  run.shown_width = con_printf("  [%s] %3d%%  %ld\r", bar, percent, messages) - 1;
}

void export_html_file(ExportRun& run, HostInput* input, const std::string& full_path) {
  // The threads in the order processing writes them for this file.
  OptionSet options;
  // Export refuses option words, so the set comes from the profile's defaults and the file's own
  // section; only its sort is used here.
  assemble_options(full_path, &options);
  std::string name = forum_name_of(full_path);
  // Two forums of one name in a run (from two directories) get two folders.
  std::string folder = html_folder_name(name);
  // insert reports false for a name already taken. Each try starts again from the plain name, so a
  // third "birds" becomes "birds-3" and not "birds-2-3".
  for (int k = 2; !run.folders.insert(folder).second; ++k)
    folder = html_folder_name(name) + "-" + std::to_string(k);
  HtmlForumSummary summary;
  HtmlExportCounts counts;
  int status = export_html_forum(input, full_path, options.sort, name, folder, &run.archive,
                                 &summary, &counts);
  if (counts.duplicates > 0)
    con_printf("  %ld earlier cop%s of a message read twice left out\n", counts.duplicates,
               counts.duplicates == 1 ? "y" : "ies");
  if (counts.unreadable > 0)
    con_printf("  %ld message%s with an unreadable header shown as plain text\n", counts.unreadable,
               plural(counts.unreadable));
  con_printf("  %ld message%s in %ld thread%s\n", counts.messages, plural(counts.messages),
             counts.threads, plural(counts.threads));
  run.totals.messages += counts.messages;
  run.totals.threads += counts.threads;
  // Added even when the export returned a failure, so the index is still given this forum's
  // summary.
  run.forums.push_back(summary);
  if (status != 0) run.any_failed = true;
}

void export_one_file(ExportRun& run, const char* name) {
  std::string full_path;
  HostInputPtr input = open_named_file(name, &full_path);
  if (!input) {
    run.any_failed = true;
    return;
  }
  // A companion file is passed over without marking the run as failed.
  if (skip_companion_file(full_path)) return;
  // Shared with other exports; a run that is rewriting the file is waited
  // for, and the file is then read again as that run left it.
  FileLock lock;
  if (!lock_files_of(full_path, false, &lock)) {
    run.any_failed = true;
    return;
  }
  input.reset(host_open_input(full_path.c_str()));
  if (!input) {
    con_printf("File \"%s\" does not exist.\n", full_path.c_str());
    run.any_failed = true;
    return;
  }
  con_printf("Exporting %s\n", full_path.c_str());
  hint_host_file(full_path);
  if (run.html) {
    export_html_file(run, input.get(), full_path);
    remember_companions(full_path);
    return;
  }
  ExportCounts counts;
  // Cleared for each file: a 100 left from the last file would suppress a bar at 100 for a short
  // one, and an old width would blank a bar that was never drawn.
  run.shown_percent = -1;
  run.shown_width = 0;
  run.shown_count = 0;
  ExportProgress progress{show_progress, &run};
  int status = export_message_file(input.get(), full_path, run.code_page, &run.destination, &counts,
                                   &progress);
  // Pads an empty string to the bar's width, overwriting it with spaces. Off a terminal the width
  // stays 0 and nothing is printed.
  if (run.shown_width > 0) con_printf("%*s\r", run.shown_width, "");
  if (counts.duplicates > 0)
    con_printf("  %ld earlier cop%s of a message read twice left out\n", counts.duplicates,
               counts.duplicates == 1 ? "y" : "ies");
  if (counts.unreadable > 0)
    con_printf("  %ld message%s with an unreadable header exported as plain text\n",
               counts.unreadable, plural(counts.unreadable));
  con_printf("  %ld message%s in %ld thread%s\n", counts.messages, plural(counts.messages),
             counts.threads, plural(counts.threads));
  if (run.destination.format == MailFormat::Maildir)
    con_printf("  %ld new in the Maildir, %ld replaced, %ld already there\n", counts.delivered,
               counts.replaced, counts.unchanged);
  run.totals.messages += counts.messages;
  run.totals.threads += counts.threads;
  run.totals.unreadable += counts.unreadable;
  run.totals.duplicates += counts.duplicates;
  // Done even after a failed export, so that a later name leading to one of these companions is
  // skipped.
  remember_companions(full_path);
  if (status != 0) run.any_failed = true;
}

// The parameter file only when a forum is named: file names need none.
bool forums_known(ExportRun& run) {
  if (!run.params_read) {
    run.params_read = true;
    select_search_variable();
    run.params_usable = read_tapcis_parameters(&tapcis, search_variable) == 0;
  }
  return run.params_usable;
}

// The directories above `dir`, as mail programs make ~/Mail/forum.
void make_parents(const std::string& dir) {
  // Starts at position 1 to pass over a leading slash: "/home/me/Mail" makes "/home" and
  // "/home/me", leaving the last part to the caller. Results are ignored here because the caller
  // checks the directory it needs.
  for (size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1))
    host_make_directory_native(dir.substr(0, slash).c_str());
}

// The archive's folder, and the profile for each file's sort (read, never
// written: a missing profile leaves the default sort).
bool open_archive(ExportRun& run, const std::string& dir) {
  make_parents(dir);
  if (host_make_directory_native(dir.c_str()) != 0) {
    con_printf("Unable to create the archive folder %s\n", dir.c_str());
    return false;
  }
  run.html = true;
  // Takes the character table from the run, which must therefore be loaded before this is called.
  html_archive_open(&run.archive, dir, run.code_page);
  select_search_variable();
  open_profile(&profile, "WEFTSORT.INI", search_variable);
  return true;
}

bool open_maildir(ExportRun& run, const std::string& dir) {
  make_parents(dir);
  // The empty entry stands for the Maildir itself and has to come first, as the other three lie
  // inside it.
  for (const char* sub : {"", "/tmp", "/new", "/cur"}) {
    std::string path = dir + sub;
    if (host_make_directory_native(path.c_str()) != 0) {
      con_printf("Unable to create the Maildir directory %s\n", path.c_str());
      return false;
    }
  }
  run.destination.format = MailFormat::Maildir;
  run.destination.maildir = dir;
  char prefix[64];
  // Joins the time and the process number, as in 1700000000.P4321. Two 20-character numbers, ".P"
  // and the NUL need 43 bytes, so 64 cannot cut it short.
  snprintf(prefix, sizeof prefix, "%lld.P%ld", static_cast<long long>(host_now()),
           host_process_id());
  run.destination.unique_prefix = prefix;
  // A Maildir name must not hold '/' or ':'.
  std::string host = host_node_name();
  std::string safe;
  for (char c : host) {
    if (c == '/')
      safe += "\\057";
    else if (c == ':')
      safe += "\\072";
    else
      safe.push_back(c);
  }
  run.destination.unique_suffix = "." + safe;
  return true;
}

// Returns the exit status so that a caller can report and leave in one statement; a null problem
// prints the usage alone.
int usage_error(const char* problem) {
  if (problem != nullptr) con_printf("weftsort: %s\n", problem);
  con_printf("%s", USAGE);
  return EXIT_OPTION_REJECTED;
}

}  // namespace

int run_export_command(int argc, char** argv) {
  // Comes before any message, the usage text included, because standard output may be carrying the
  // mbox.
  console_to_standard_error(true);
  if (argc < 2 || std::strcmp(argv[1], EXPORT_COMMAND) != 0)
    return usage_error("--export comes first on the command line");
  if (argc < 3) return usage_error("--export needs a format: mbox, maildir or html");
  bool maildir = std::strcmp(argv[2], "maildir") == 0;
  bool html = std::strcmp(argv[2], "html") == 0;
  if (!maildir && !html && std::strcmp(argv[2], "mbox") != 0)
    return usage_error("--export writes the format mbox, maildir or html");
  // Index of the first specification: 3 after "--export mbox", 4 when a directory stands in
  // between.
  int first = maildir || html ? 4 : 3;
  if (maildir && argc < 4) return usage_error("--export maildir needs a directory");
  if (html && argc < 4) return usage_error("--export html needs a directory");
  if (argc <= first) return usage_error("--export needs the message files to export");
  // Every specification is checked before a destination is opened, so a rejected command line
  // creates no directories. The directory in argv[3] is not looked at, and may begin with a slash.
  for (int i = first; i < argc; ++i) {
    if (argv[i][0] == '/' || argv[i][0] == '-') {
      std::string problem = std::string("--export takes no options: \"") + argv[i] + "\"";
      return usage_error(problem.c_str());
    }
  }

  ExportRun run;
  run.terminal = console_is_terminal();
  if (load_code_page_table(&run.code_page) != 0) {
    con_printf("Unable to convert from the PC character set: iconv does not know IBM437\n");
    return EXIT_STARTUP_FAILED;
  }
  NativeStream* mbox = nullptr;
  if (html) {
    if (!open_archive(run, argv[3])) return EXIT_STARTUP_FAILED;
  } else if (maildir) {
    if (!open_maildir(run, argv[3])) return EXIT_STARTUP_FAILED;
  } else {
    mbox = host_standard_output_stream();
    if (mbox == nullptr) {
      con_printf("Unable to write the mailbox to standard output\n");
      return EXIT_STARTUP_FAILED;
    }
    run.destination.mbox = mbox;
  }

  // Resets file_failed and the remembered companions; it must precede the loop, since file_failed
  // is read again for the exit status.
  start_file_runs();
  FileAction take = [&run](const char* name) { export_one_file(run, name); };
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '!') {
      // Without usable parameters this "!" name counts as failed, but file specifications after it
      // are still exported.
      if (forums_known(run))
        expand_forum_spec(arg, take);
      else
        run.any_failed = true;
    } else {
      expand_file_spec(arg, take);
    }
  }
  // Closing can be the first moment a write error shows. The stream is closed in either case, but
  // the message is left out when the destination had already failed.
  if (mbox != nullptr && host_close_stream(mbox) != 0 && !run.destination.failed) {
    con_printf("Unable to write the mailbox\n");
    run.destination.failed = true;
  }
  if (html) {
    if (html_write_archive_index(&run.archive, run.forums) != 0) run.any_failed = true;
    con_printf("  %ld file%s of the archive written, %ld as they were\n", run.archive.written,
               plural(run.archive.written), run.archive.unchanged);
  }
  con_printf("Exported %ld message%s in %ld thread%s.\n", run.totals.messages,
             plural(run.totals.messages), run.totals.threads, plural(run.totals.threads));
  // file_failed: a filespec or "!" name that matched no file or forum.
  return run.any_failed || file_failed || run.destination.failed ? EXIT_FILE_FAILED : EXIT_RUN_DONE;
}
