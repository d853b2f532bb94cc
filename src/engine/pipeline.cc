// The processing of one message file. process_message_file reads as the list
// of steps; each step is a function over the file's EngineState and the files
// of the run. The message file is replaced only after the new file has been
// written, synced and closed without a single failed write, and the
// transaction file is consumed only once the replacement has happened.
#include "engine/pipeline.h"

#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>

#include "config/profile_file.h"
#include "engine/aging.h"
#include "engine/failures.h"
#include "engine/indexing.h"
#include "engine/line_rewrite.h"
#include "engine/message_index.h"
#include "engine/message_reading.h"
#include "engine/output.h"
#include "engine/placement.h"
#include "engine/read_back.h"
#include "engine/sorting.h"
#include "platform/ascii.h"
#include "platform/faults.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_time.h"
#include "support/dates.h"
#include "support/file_replace.h"
#include "support/text_lines.h"

namespace {

// The files of one run and what the steps learn about them.
struct RunFiles {
  std::string path;  // the message file
  std::string temp_path;
  std::string backup_path;
  std::string archive_path;
  std::string transaction_path;
  HostInputPtr input;
  HostOutputPtr temp;
  HostOutputPtr archive;  // the pending file that aged messages are written to
  HostInputPtr transactions;
  std::string pending_path;   // aged messages waiting for the replacement
  int64_t archive_base = -1;  // the archive's length before the run; -1: none yet
  bool transactions_applied = false;
  FileContents transactions_read;  // the transaction file applied, as it was read
  // A write, sync or close of the new file or the archive failed (reported
  // once); the message file must then stay as it is.
  bool output_failed = false;
  // The message file was left unchanged because something went wrong.
  bool left_unchanged = false;
};

std::string profile_section_name(const std::string& path) { return "File " + path; }

void name_files(RunFiles& f) {
  // Through a symbolic link, the new file and the backup are made beside the
  // file it names, so the rename over it stays within one file system.
  std::string real = f.path;
  host_link_target(f.path.c_str(), &real);
  f.temp_path = companion_path(real, ".$$$");
  f.backup_path = companion_path(real, ".BAK");
  f.archive_path = companion_path(f.path, ".AGE");
  f.transaction_path = companion_path(f.path, ".TOX");
  f.pending_path = companion_path(f.path, ".AG$");
}

PendingPaths pending_paths(const RunFiles& f) {
  return PendingPaths{f.path, f.pending_path, f.archive_path, f.transaction_path};
}

int aged_total(const RunTotals& t) {
  return t.aged_by_message + t.aged_by_thread + t.aged_by_request;
}

// True when the file is skipped (input closed).
bool skip_unchanged(EngineState& st, RunFiles& f, ProfileFile* profile) {
  if (!st.options->compare_last_processing) return false;
  int64_t mtime = 0;
  int64_t length = 0;
  if (host_file_status(f.input.get(), &mtime, &length) != 0) return false;
  const std::string* value =
      get_profile_value(profile, profile_section_name(f.path), "Last processing");
  if (value == nullptr) return false;
  int64_t recorded = 0;
  if (parse_header_date(value->c_str(), &recorded) != nullptr || recorded != mtime) return false;
  con_printf("  No changes since last processing, file skipped.\n");
  f.input.reset();
  return true;
}

void print_settings_line(const OptionSet& options) {
  con_printf("  Sort: ");
  con_printf("%s", sort_name(options.sort));
  if (options.save_aged) con_printf("  Archiving");
  if (options.message_age >= 0) con_printf("  Message: %g days", options.message_age);
  if (options.thread_age >= 0) con_printf("  Thread: %g days", options.thread_age);
  con_printf("\n");
}

// 1 when the disk cannot take a new copy of the file (input closed). The
// length found is the reading's hint.
int check_free_space(EngineState& st, RunFiles& f) {
  int drive = 0;
  if (f.path.size() >= 2 && f.path[1] == ':') {
    char letter = ascii_upper(f.path[0]);
    if (letter >= 'A' && letter <= 'Z') drive = letter - 'A' + 1;
  }
  int64_t mtime = 0;
  int64_t length = 0;
  uint64_t free_bytes = 0;
  if (host_file_status(f.input.get(), &mtime, &length) != 0) return 0;
  st.input_length = length;
  if (host_free_space(drive, &free_bytes) != 0) return 0;
  if (free_bytes >= static_cast<uint64_t>(length) + 256) return 0;
  con_printf("  Insufficient space on disk to process file\n");
  f.input.reset();
  return 1;
}

// 1 when the archive can be neither opened nor created (input closed).
int open_archive_file(EngineState& st, RunFiles& f) {
  if (!st.options->save_aged) return 0;
  if (check_archive(f.archive_path, &f.archive_base) == 0 &&
      open_pending(f.pending_path, f.path, &f.archive) == 0)
    return 0;
  con_printf("  Error opening age file %s.\n", f.archive_path.c_str());
  con_printf("  No processing performed.\n");
  f.input.reset();
  return 1;
}

// Drops the pending file of a run that replaced nothing.
void drop_pending(RunFiles& f) {
  f.archive.reset();
  host_remove(f.pending_path.c_str());
}

// 1 when the temporary file cannot be created (archive and input closed).
int open_temporary_file(EngineState& st, RunFiles& f) {
  f.temp.reset(host_open_output(f.temp_path.c_str(), OpenMode::Temporary));
  if (f.temp) return 0;
  report_file_failure(st, "open", "Output", f.temp_path);
  drop_pending(f);
  f.input.reset();
  return 1;
}

// A missing transaction file is not an error; one that is there but cannot be
// opened stops the file, whose requests would otherwise be lost (1, every file
// closed).
int open_transaction_file(EngineState& st, RunFiles& f) {
  if (!st.options->process_transaction_file) return 0;
  int64_t mtime = 0, length = 0;
  int found = host_path_status(f.transaction_path.c_str(), &mtime, &length);
  if (found == 1) return 0;
  if (found == 0) f.transactions.reset(host_open_input(f.transaction_path.c_str()));
  if (f.transactions) return 0;
  report_file_failure(st, "open", "Transaction", f.transaction_path);
  con_printf("  No processing performed.\n");
  f.temp.reset();
  host_remove(f.temp_path.c_str());
  drop_pending(f);
  f.input.reset();
  return 1;
}

// Every line through the reader; 1 for a fatal error.
int read_messages(EngineState& st, RunFiles& f) {
  return read_message_file(st, f.input.get(), f.path, nullptr);
}

// The count of messages read.
size_t report_messages_read(EngineState& st) {
  con_printf("\r  %d messages read.\n", static_cast<int>(st.messages.size()));
  if (st.messages.empty()) con_printf("  File unmodified, no messages found.\n");
  return st.messages.size();
}

// The file itself is removed only after the replacement.
// 1 when the file could not be read whole: its requests are not half applied.
int process_transactions(EngineState& st, RunFiles& f) {
  if (!f.transactions) return 0;
  con_printf("Processing transactions...\r");
  int failed = apply_transactions(st, f.transactions.get(), f.transaction_path);
  // What was read is what the settling may remove: a file the forum reader
  // writes anew meanwhile holds requests still to be applied.
  if (failed == 0 && !contents_of_open(f.transactions.get(), &f.transactions_read)) {
    report_file_failure(st, "read", "Transaction", f.transaction_path);
    failed = 1;
  }
  f.transactions.reset();
  f.transactions_applied = failed == 0;
  return failed;
}

void place_messages(EngineState& st) {
  con_printf("Navigating...             \r");
  place_all_messages(st);
}

void count_totals(EngineState& st) {
  RunTotals& t = st.totals;
  for (int32_t m : st.index) {
    switch (st.messages[m].disposition) {
      case DISP_AGED_BY_MESSAGE:
        t.aged_by_message++;
        break;
      case DISP_AGED_BY_REQUEST:
        t.aged_by_request++;
        break;
      case DISP_AGED_BY_THREAD:
        t.aged_by_thread++;
        break;
      case DISP_DUPLICATE:
        t.duplicates++;
        break;
      case DISP_NEWS_FLASH:
        t.news_flashes++;
        break;
      case DISP_PRIVATE:
        t.deleted_private++;
        break;
      case DISP_DELETED_BY_REQUEST:
        t.deleted_by_request++;
        break;
      case DISP_HELD:
        t.held++;
        break;
      case DISP_MARKED:
        t.marked++;
        break;
      case DISP_WRITTEN:
        t.written_plain++;
        break;
      default:
        break;
    }
  }
  t.unindexed = static_cast<int32_t>(st.unindexed.size());
  st.completed = true;
  con_printf("             \r");
}

// A start-of-thread line only after some message was written since
// the previous one, so two never follow each other.
void write_new_file(EngineState& st, RunFiles& f) {
  const OptionSet& options = *st.options;
  HostOutput* temp = f.temp.get();
  host_write(temp, "\r\n", 2);
  st.writer.thread_break_flag = 0;
  st.writer.last_flagged_sequence = 0;
  int thread_top = 0;
  int32_t previous_thread = -1;
  ReadBack read_back;
  read_back_prepare(&read_back, st, f.input.get(), temp);
  index_message_numbers(st);
  if (options.navigation != 0) prepare_navigation(st);
  for (int32_t slot : st.thread_index) {
    int32_t thread = entry_at_slot(st, slot).thread;
    if (options.thread_mark_style != MARK_NONE && thread != previous_thread) {
      if ((options.thread_mark_style & 2) && !st.writer.thread_break_flag)
        host_write(temp, "* [*START-OF-THREAD*]\r\n\r\n", 25);
      st.writer.thread_break_flag = 1;
      thread_top = 1;
      previous_thread = thread;
    }
    write_message(st, f.input.get(), temp, f.archive.get(), slot, &thread_top, &read_back);
  }
  std::vector<int32_t>().swap(st.message_numbers);
  std::vector<NavigationTargets>().swap(st.navigation);
}

// Messages whose header block could not be read follow the placed ones as
// they stood, so that a file is never the poorer for a damaged header; a
// failure to carry one keeps the message file as it is.
void write_unindexed_messages(EngineState& st, RunFiles& f) {
  if (write_unindexed(st, f.input.get(), f.temp.get()) != 0) f.output_failed = true;
}

void write_separator(RunFiles& f) { host_printf(f.temp.get(), "%c\r\n", 255); }

void report_write_failure(EngineState& st, RunFiles& f, const char* kind, const std::string& path) {
  if (f.output_failed) return;
  report_file_failure(st, "write", kind, path);
  f.output_failed = true;
}

// The old file is given up only for a new file and an archive that are
// complete on disk.
void finish_output(EngineState& st, RunFiles& f) {
  if (finish_written_file(f.temp.release()) != 0)
    report_write_failure(st, f, "Output", f.temp_path);
  // The pending file is closed when it is sealed.
  if (f.archive && (host_sync(f.archive.get()) != 0 || host_failed(f.archive.get())))
    report_write_failure(st, f, "Age", f.archive_path);
  if (st.writer.read_failed) f.output_failed = true;
}

struct CountItem {
  int32_t count;
  const char* noun;
  const char* plural;  // appended when the count is not 1
};

// One report line of the counters that are not 0, or none when all are.
void report_counts(const char* heading, std::initializer_list<CountItem> items) {
  const char* prefix = heading;
  for (const CountItem& item : items) {
    if (item.count == 0) continue;
    con_printf("%s%d %s%s", prefix, item.count, item.noun, item.count == 1 ? "" : item.plural);
    prefix = ", ";
  }
  if (prefix != heading) con_printf("\n");
}

void report_totals(const RunTotals& t) {
  int written = t.marked + t.written_plain + t.held + t.unindexed;
  con_printf("\r  Written: %d message%s", written, written == 1 ? "" : "s");
  if (t.marked + t.held > 0) {
    const char* prefix = " (";
    if (t.marked != 0) {
      con_printf("%s%d marked", prefix, t.marked);
      prefix = ", ";
    }
    con_printf("%s%d held", prefix, t.held);
    con_printf(")");
  }
  con_printf("\n");

  report_counts("  Deleted: ", {{t.duplicates, "duplicate", "s"},
                                {t.news_flashes, "news flash", "es"},
                                {t.deleted_private, "private", ""},
                                {t.deleted_by_request, "by request", ""}});
  report_counts("     Aged: ", {{t.aged_by_message, "by message", ""},
                                {t.aged_by_thread, "by thread", ""},
                                {t.aged_by_request, "by request", ""}});

  if (t.errors > 0) con_printf("  Errors: %d\n", t.errors);
}

void take_fatal_path(EngineState& st) {
  report_failure(st, "\r  Fatal error\n");
  st.fatal = true;
}

// After a finished run only the inputs are still open.
void close_files(RunFiles& f) {
  f.temp.reset();
  f.transactions.reset();
  f.input.reset();
}

void discard_new_file(EngineState& st, RunFiles& f) {
  host_remove(f.temp_path.c_str());
  drop_pending(f);
  if (st.totals.errors != 0) {
    con_printf("  Original message file unchanged\n");
    f.left_unchanged = true;
  }
}

// A file without messages (never completed) leaves every file as it
// was, an older backup included; any error keeps the backup.
void replace_message_file(EngineState& st, RunFiles& f) {
  if (!st.fatal && st.messages.empty()) {
    // Nothing was written: the message file simply stays, and is processed.
    host_remove(f.temp_path.c_str());
    drop_pending(f);
    if (st.options->save_backup && st.totals.errors != 0)
      con_printf("  Original message file unchanged\n");
    return;
  }
  if (!st.completed || f.output_failed) {
    discard_new_file(st, f);
    return;
  }
  // Aged messages and applied requests are settled only after the
  // replacement, through the sealed pending file.
  bool pending = (f.archive && aged_total(st.totals) > 0) || f.transactions_applied;
  if (!pending) {
    drop_pending(f);
  } else if (seal_pending(st, &f.archive, f.pending_path, f.archive_base, f.path, f.temp_path,
                          f.transactions_applied ? &f.transactions_read : nullptr) != 0) {
    discard_new_file(st, f);
    return;
  }
  switch (replace_with_backup(f.path, f.temp_path, f.backup_path)) {
    case ReplaceResult::BackupFailed:
      report_failure(st, "  Unable to rename %s\n", f.path.c_str());
      discard_new_file(st, f);
      return;
    case ReplaceResult::RenameFailed:
      report_failure(st, "  Unable to rename %s\n", f.temp_path.c_str());
      discard_new_file(st, f);
      return;
    case ReplaceResult::NotSynced:
      // A power cut may still undo the replacement: the pending file stays
      // and the next run settles it.
      report_failure(st, "  Unable to sync the directory of %s\n", f.path.c_str());
      break;
    case ReplaceResult::Replaced:
      // A failure to settle is reported and counted there.
      if (pending) settle_pending(st, pending_paths(f), SettleMode::AfterReplacement);
      break;
  }
  if (st.totals.errors != 0)
    con_printf("  Original message file saved as %s\n", f.backup_path.c_str());
  else if (!st.options->save_backup)
    host_remove(f.backup_path.c_str());
}

void release_state(EngineState& st) {
  std::vector<ThreadEntry>().swap(st.threads);
  std::vector<UnindexedMessage>().swap(st.unindexed);
  st.thread_lookup = {};
  std::vector<int32_t>().swap(st.thread_index);
  std::vector<int32_t>().swap(st.message_index);
  std::vector<int32_t>().swap(st.parent_index);
  std::vector<int32_t>().swap(st.reply_progress);
  std::vector<MessageEntry>().swap(st.messages);
  std::vector<int32_t>().swap(st.index);
}

// A file left unchanged by a failure is not recorded: the next run
// must not take it for processed.
void record_processing(EngineState& st, RunFiles& f, ProfileFile* profile) {
  if (st.fatal || f.left_unchanged) return;
  int64_t mtime = 0;
  int64_t length = 0;
  if (host_path_status(f.path.c_str(), &mtime, &length) != 0) {
    report_failure(st, "  Unable to record the processing of %s\n", f.path.c_str());
    return;
  }
  char text[32];
  format_date_time(mtime, text);
  std::string section = profile_section_name(f.path);
  if (st.options->compare_last_processing && find_profile_section(profile, section) == nullptr) {
    add_profile_section(profile, section);
    set_profile_value(profile, section, "Use higher level", "");
  }
  set_profile_value(profile, section, "Last processing", text);
}

// From reading to the report; false when a fatal error stopped them.
bool process_messages(EngineState& st, RunFiles& f) {
  if (read_messages(st, f) != 0) return false;
  if (report_messages_read(st) == 0) return true;
  if (arrange_messages(st, st.options->mark_new_duplicate) != 0) return false;
  if (process_transactions(st, f) != 0) return false;
  place_messages(st);
  count_totals(st);
  write_new_file(st, f);
  write_unindexed_messages(st, f);
  write_separator(f);
  finish_output(st, f);
  report_totals(st.totals);
  return true;
}

}  // namespace

int process_message_file(HostInputPtr input, const std::string& path, const OptionSet& options,
                         ProfileFile* profile, const std::string& user_id) {
  EngineState st;
  st.options = &options;
  st.user_id = user_id;
  RunFiles f;
  f.input = std::move(input);
  f.path = path;
  name_files(f);

  // What an interrupted earlier run left to do comes first.
  if (settle_pending(st, pending_paths(f), SettleMode::Recovery) != 0) {
    con_printf("  No processing performed.\n");
    return 1;
  }
  if (skip_unchanged(st, f, profile)) return 0;
  print_settings_line(options);
  if (check_free_space(st, f) != 0) return 1;
  if (open_archive_file(st, f) != 0) return 1;
  if (open_temporary_file(st, f) != 0) return 1;
  if (open_transaction_file(st, f) != 0) return 1;
  st.now = host_now();  // the ages are counted against the start of the reading
  if (!process_messages(st, f)) take_fatal_path(st);
  close_files(f);
  replace_message_file(st, f);
  release_state(st);
  record_processing(st, f, profile);
  return st.totals.errors != 0 ? 2 : 0;
}
