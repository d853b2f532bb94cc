// Benchmark of the processing of one message file: generates capture files of
// several sizes with many threads and reply chains in a scratch directory, runs
// process_message_file on each and prints the time taken and the rate, so that
// the scaling with the number of messages can be seen.
//
//   weftsort_bench [N]   sizes N/4, N/2, N and 2N (N defaults to 100000)
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/options.h"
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
  std::string dir = buf.data();
  setenv("WEFTSORT_DRIVES", ("C=" + dir).c_str(), 1);
  host_reset_drives();

  OptionSet options;
  options.reply_style = REPLY_NAVIGATE;
  options.navigation = 1;
  options.thread_mark_style = MARK_BOTH;
  options.sort = SORT_SECTION_NAME_AGE;

  printf("%10s %12s %10s %14s %12s\n", "messages", "bytes", "seconds", "messages/s",
         "peak heap");
  int status = 0;
  for (long size : {n / 4, n / 2, n, 2 * n}) {
    std::string bytes = make_capture_file(static_cast<int>(size));
    size_t file_size = bytes.size();
    bool written = write_host_file(dir + "/BENCH.MSG", bytes);
    std::string().swap(bytes);
    if (!written) {
      fprintf(stderr, "cannot write the capture file\n");
      status = 1;
      break;
    }
    HostFilePtr input(host_open("C:\\BENCH.MSG", OpenMode::Read));
    if (!input) {
      fprintf(stderr, "cannot open the capture file\n");
      status = 1;
      break;
    }
    console_capture_begin();
    size_t heap_before = heap_in_use;
    heap_peak = heap_in_use;
    auto start = std::chrono::steady_clock::now();
    int result = process_message_file(std::move(input), "C:\\BENCH.MSG", options);
    auto stop = std::chrono::steady_clock::now();
    size_t peak = heap_peak - heap_before;
    std::string console = console_capture_end();
    double seconds = std::chrono::duration<double>(stop - start).count();
    if (result != 0 || console.find("Written: ") == std::string::npos) {
      fprintf(stderr, "processing failed:\n%s\n", console.c_str());
      status = 1;
      break;
    }
    // The peak includes the captured console progress text.
    printf("%10ld %12zu %10.3f %14.0f %12zu\n", size, file_size, seconds, size / seconds, peak);
    fflush(stdout);
  }

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
