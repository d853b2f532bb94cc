// Benchmark of the processing of one message file: generates capture files of
// several sizes with many threads and reply chains in a scratch directory, runs
// process_message_file on each and prints the time taken and the rate, so that
// the scaling with the number of messages can be seen. Beside the mixed files,
// files of one shape each (a single reply chain, one message with every other
// as its reply, duplicates, news flashes #0 kept with held replies to #0, and
// copies of one number kept beside EasyPlex mail) at N/2 and N, where the
// work must still grow as n log n.
//
//   weftsort_bench [N]   sizes N/4, N/2, N and 2N (N defaults to 100000)
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "config/options.h"
#include "config/tapcis_params.h"
#include "engine/pipeline.h"
#include "platform/host_console.h"
#include "platform/host_files.h"
#include "platform/host_time.h"
#include "support/dates.h"

namespace {

const char* const SUBJECTS[] = {"Modem settings", "Printer drivers", "Disk errors", "Memory",
                                "Serial ports",   "Batch files",     "Viruses",     "Upgrades"};

// A capture file of `count` messages: threads of 1 to 24 messages spread over
// 20 sections, each reply answering an earlier message of its thread, so that
// reply chains of several levels and wide reply lists both occur.
std::string make_capture_file(int count) {
  std::string out;
  out.reserve(static_cast<size_t>(count) * 220);
  int64_t now = host_now();
  uint32_t rng = 12345;
  auto next = [&rng]() {
    rng = rng * 1103515245u + 12345u;
    return (rng >> 8) & 0xFFFF;
  };
  int number = 1000;
  int thread = 0;
  char date[32];
  char line[200];
  while (number - 1000 < count) {
    int size = 1 + static_cast<int>(next() % 24);
    int section = 1 + static_cast<int>(next() % 20);
    int first = number;
    std::string subject = std::string(SUBJECTS[thread % 8]) + " " + std::to_string(thread);
    for (int k = 0; k < size && number - 1000 < count; k++, number++) {
      format_date_time(now - static_cast<int64_t>(next() % 90) * 86400 - next(), date);
      snprintf(line, sizeof line, "#: %d S%d/Section %d\r\n    %s\r\n", number, section, section,
               date);
      out += line;
      if (k == 0) {
        snprintf(line, sizeof line, "Sb: %s\r\n", subject.c_str());
      } else {
        int parent = first + static_cast<int>(next() % static_cast<unsigned>(k));
        if (next() % 3 == 0) parent = number - 1;  // long chains
        snprintf(line, sizeof line, "Sb: #%d-%s\r\n", parent, subject.c_str());
      }
      out += line;
      snprintf(line, sizeof line, "Fm: Member %d 7%04d,%d\r\nTo: ALL\r\n\r\n", number % 977,
               number % 9999, number % 700);
      out += line;
      int body_lines = 2 + static_cast<int>(next() % 8);
      for (int b = 0; b < body_lines; b++)
        out += "Some words about the matter at hand, as a forum member would write them.\r\n";
      out += "\r\n";
    }
    thread++;
  }
  return out;
}

// One message of a shaped file.
void add_message(std::string* out, int number, int section, const char* section_name, int parent,
                 const char* subject, const char* mark, const char* date) {
  char line[300];
  snprintf(line, sizeof line, "#: %d S%d/%s%s\r\n    %s\r\n", number, section, section_name, mark,
           date);
  *out += line;
  if (parent >= 0) {
    snprintf(line, sizeof line, "Sb: #%d-%s\r\n", parent, subject);
  } else {
    snprintf(line, sizeof line, "Sb: %s\r\n", subject);
  }
  *out += line;
  *out += "Fm: A Member 71234,567\r\nTo: ALL\r\n\r\nA line of text.\r\n\r\n";
}

enum class Shape { Chain, Fan, Duplicates, NewsFlashes, EasyPlexCopies };

std::string make_shaped_file(Shape shape, int count) {
  std::string out;
  out.reserve(static_cast<size_t>(count) * 130);
  char date[32];
  format_date_time(host_now() - 86400, date);
  const int half = count / 2;
  switch (shape) {
    case Shape::Chain:
      for (int i = 0; i < count; i++)
        add_message(&out, 1000 + i, 1, "General", i == 0 ? -1 : 999 + i, "Chain", "", date);
      break;
    case Shape::Fan:
      for (int i = 0; i < count; i++)
        add_message(&out, 1000 + i, 1, "General", i == 0 ? -1 : 1000, "Fan", "", date);
      break;
    case Shape::Duplicates:
      for (int i = 0; i < count; i++)
        add_message(&out, 1000 + i % half, 1, "General", -1, "Copies", "", date);
      break;
    case Shape::NewsFlashes:
      for (int i = 0; i < count; i++) {
        if (i % 2 == 0) {
          add_message(&out, 0, 2, "News", -1, "Flash", "", date);
        } else {
          add_message(&out, 1000 + i, 2, "News", 0, "Flash", " H[***]", date);
        }
      }
      break;
    case Shape::EasyPlexCopies:
      for (int i = 0; i < count; i++) {
        if (i % 2 == 0) {
          add_message(&out, 5, 0, "EasyPlex", -1, "Mail", "", date);
        } else {
          add_message(&out, 1000 + i, 0, "EasyPlex", 5, "Mail", "", date);
        }
      }
      break;
  }
  return out;
}

bool write_host_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// Heap in use and its peak, counted by the replaced operator new below, so the
// benchmark can show that memory follows the number of messages, not the
// size of the file.
size_t heap_in_use = 0;
size_t heap_peak = 0;

}  // namespace

void* operator new(size_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  heap_in_use += malloc_usable_size(p);
  if (heap_in_use > heap_peak) heap_peak = heap_in_use;
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  heap_in_use -= malloc_usable_size(p);
  free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

struct BenchRun {
  std::string dir;
  int status = 0;
};

// Processes `bytes` as C:\BENCH.MSG and prints one row; false on failure.
bool run_case(BenchRun& run, const char* name, long size, std::string bytes,
              const OptionSet& options) {
  size_t file_size = bytes.size();
  bool written = write_host_file(run.dir + "/BENCH.MSG", bytes);
  std::string().swap(bytes);
  if (!written) {
    fprintf(stderr, "cannot write the capture file\n");
    return false;
  }
  HostInputPtr input(host_open_input("C:\\BENCH.MSG"));
  if (!input) {
    fprintf(stderr, "cannot open the capture file\n");
    return false;
  }
  console_capture_begin();
  size_t heap_before = heap_in_use;
  heap_peak = heap_in_use;
  auto start = std::chrono::steady_clock::now();
  int result =
      process_message_file(std::move(input), "C:\\BENCH.MSG", options, &profile, tapcis.user_id);
  auto stop = std::chrono::steady_clock::now();
  size_t peak = heap_peak - heap_before;
  std::string console = console_capture_end();
  double seconds = std::chrono::duration<double>(stop - start).count();
  if (result != 0 || console.find("Written: ") == std::string::npos) {
    fprintf(stderr, "processing failed:\n%s\n", console.c_str());
    return false;
  }
  // The peak includes the captured console progress text.
  printf("%-16s %10ld %12zu %10.3f %14.0f %12zu\n", name, size, file_size, seconds, size / seconds,
         peak);
  fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? atol(argv[1]) : 100000;
  if (n < 4) n = 4;

  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/weftsort-bench-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    fprintf(stderr, "cannot create a scratch directory\n");
    return 1;
  }
  BenchRun run;
  run.dir = buf.data();
  setenv("WEFTSORT_DRIVES", ("C=" + run.dir).c_str(), 1);
  host_reset_drives();

  OptionSet options;
  options.reply_style = REPLY_NAVIGATE;
  options.navigation = 1;
  options.thread_mark_style = MARK_BOTH;
  options.sort = SORT_SECTION_NAME_AGE;

  printf("%-16s %10s %12s %10s %14s %12s\n", "file", "messages", "bytes", "seconds", "messages/s",
         "peak heap");
  bool ok = true;
  for (long size : {n / 4, n / 2, n, 2 * n}) {
    ok = run_case(run, "mixed", size, make_capture_file(static_cast<int>(size)), options);
    if (!ok) break;
  }
  struct ShapeRow {
    const char* name;
    Shape shape;
  };
  const ShapeRow shapes[] = {{"chain", Shape::Chain},
                             {"fan", Shape::Fan},
                             {"duplicates", Shape::Duplicates},
                             {"news flashes #0", Shape::NewsFlashes},
                             {"easyplex copies", Shape::EasyPlexCopies}};
  OptionSet keep_flashes = options;
  keep_flashes.news_flash = NEWS_SAVE;
  for (const ShapeRow& row : shapes) {
    for (long size : {n / 2, n}) {
      if (!ok) break;
      ok = run_case(run, row.name, size, make_shaped_file(row.shape, static_cast<int>(size)),
                    row.shape == Shape::NewsFlashes ? keep_flashes : options);
    }
  }

  std::error_code ec;
  std::filesystem::remove_all(run.dir, ec);
  return ok ? 0 : 1;
}
