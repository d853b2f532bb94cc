// Whole-program benchmark: the built program against the cheapest ways there
// are to rewrite the same file. For each size it generates one capture file
// (headers, 5 to 30 body lines, 70 % replies, 12 sections) and times, turn
// about, `weftsort FORUM.MSG`, `cp`, `dd bs=1M conv=fsync` (a durable copy)
// and `LC_ALL=C sort -o`, each on a fresh, clean copy of the same file. It
// prints the medians, the program's ratios to the durable copy and to sort,
// its peak RSS (from the child's rusage) and its time per message. For the
// 32,767-message forum (or the first size asked for) it then times the
// program and the durable copy, turn about, on every processor, on two
// (0 and 1) and on one, with each one's processor time (user + system of the
// process and of every thread or child it waited for), and prints both
// ratios. Then the exports of that forum, to an mbox, into a new Maildir
// and as a new HTML archive and the same again, beside its processing, turn
// about. A last table shows the fixed cost of a file: many forums of 2,000
// messages through one wildcard against one forum of the same messages.
//
//   weftsort_bench_run [--program PATH] [--dir DIR] [--runs N]
//                      [--sizes N,N,...] [--forums N] [--keep 1]
//                      [--sets all,2,1]
//
// The scratch directory should lie on the disk where capture files are kept
// (the default is bench-scratch in the current directory): on a memory file
// system a sync costs nothing and the durable copy is no floor.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ generator

struct Random {
  // The start value is fixed and generate() only XORs its seed into it, so the same count and seed
  // give the same file on each run.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of a generator modulo a power of two repeat after short periods, so the 31
    // highest bits are kept instead.
    return static_cast<uint32_t>(state >> 33);
  }
  // Gives 0 to n - 1; n must be positive, since zero would divide by zero.
  int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

const char* const WORDS[] = {
    "the",    "modem", "driver", "seems",  "to",      "work",  "but",     "after", "reboot",
    "config", "file",  "is",     "lost",   "again",   "and",   "I",       "tried", "every",
    "switch", "on",    "card",   "memory", "manager", "loads", "high",    "until", "printer",
    "port",   "hangs", "with",   "a",      "strange", "error", "message", "about", "parity"};
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const SECTION_NAMES[] = {"General",  "Hardware", "Software",  "Modems",
                                     "Printers", "Games",    "Utilities", "Networks",
                                     "Graphics", "Sound",    "Languages", "Wanted"};
// Must equal the number of entries in SECTION_NAMES, because generate() draws a section below this
// value and uses it as an index there.
constexpr int SECTIONS = 12;

struct Thread {
  int section;
  int subject;
  // Message numbers in the order written. It holds at least one by the time a reply looks for a
  // parent, as generate() adds the opening message in the same pass that creates the thread.
  std::vector<int> numbers;
};

// "12-Jan-95  14:33:21" of a UTC time, by calendar arithmetic.
void format_date(int64_t t, char* out, size_t size) {
  // The time must not be negative, since both / and % round toward zero. For 788918400 this gives
  // day 9131 and second 0.
  int64_t days = t / 86400;
  int secs = static_cast<int>(t % 86400);
  // Civil date from days since 1970-01-01.
  days += 719468;
  // The shifted count starts on 1 March of year 0 and is split into eras of 400 years, each 146097
  // days long. Day 9131 becomes 728599, which is era 4 and day 144211 within it.
  int64_t era = days / 146097;
  int64_t doe = days - era * 146097;
  // Takes the leap days out before dividing by 365. Day 144211 gives (144211 - 98 + 3 - 0) / 365 =
  // 394, so the year is 1994, counted from March.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year and lets one
  // linear formula cover the uneven month lengths. Day 306 of the year gives month 10, and the day
  // below comes out as 1.
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February still belong to the year that began the March before, so they need one
  // more: month 1 of 1994 becomes January 1995.
  if (m <= 2) ++y;
  snprintf(out, size, "%02d-%s-%02d  %02d:%02d:%02d", d, MONTHS[m - 1], static_cast<int>(y % 100),
           secs / 3600, secs / 60 % 60, secs % 60);
}

// A capture file of `count` messages in arrival order. 30 % start a thread,
// the rest answer an earlier message of one of the recent threads.
bool generate(const std::string& path, int count, uint64_t seed) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  Random rng;
  rng.state ^= seed;
  std::vector<Thread> threads;
  int64_t t = 788918400;  // 1995-01-01
  int number = 200000;
  char date[40];
  std::string text;
  for (int i = 0; i < count; ++i, ++number) {
    // Steps of 20 to 139 seconds keep the dates rising together with the numbers.
    t += 20 + rng.below(120);
    // The first message cannot be a reply, as no thread exists yet; the test for that also keeps
    // the thread choice below from drawing below zero.
    bool reply = !threads.empty() && rng.below(10) < 7;
    Thread* th;
    int parent = -1;
    if (reply) {
      int recent = std::min<int>(static_cast<int>(threads.size()), 400);
      // Counts back from the newest thread, so only the last 400 can still grow. The pointer is
      // good for this pass only: a later push_back may move the threads.
      th = &threads[threads.size() - 1 - static_cast<size_t>(rng.below(recent))];
      // Drawn before the message's own number is added to the thread, so the parent is an earlier
      // message and never the message itself.
      parent = th->numbers[static_cast<size_t>(rng.below(static_cast<int>(th->numbers.size())))];
    } else {
      threads.push_back({rng.below(SECTIONS), static_cast<int>(threads.size()), {}});
      th = &threads.back();
    }
    th->numbers.push_back(number);
    format_date(t, date, sizeof date);
    fprintf(f, "#: %d S%d/%s\r\n    %s\r\n", number, th->section + 1, SECTION_NAMES[th->section],
            date);
    if (parent >= 0)
      fprintf(f, "Sb: #%d-Topic %d of the forum\r\n", parent, th->subject);
    else
      fprintf(f, "Sb: Topic %d of the forum\r\n", th->subject);
    int from = rng.below(5000);
    fprintf(f, "Fm: Member %d 7%04d,%d\r\n", from, from, from % 977);
    // The addressee is worked out from the parent's number, so replies to one message all name the
    // same member.
    if (parent >= 0)
      fprintf(f, "To: Member %d 7%04d,%d\r\n\r\n", parent % 5000, parent % 5000, parent % 977);
    else
      fprintf(f, "To: All\r\n\r\n");
    int lines = 5 + rng.below(26);
    for (int l = 0; l < lines; ++l) {
      text.clear();
      // The target is 10 to 71 characters. A word is added while the line is shorter than that, so
      // with words of at most 7 letters a line ends at 78 characters or fewer.
      int width = 10 + rng.below(62);
      while (static_cast<int>(text.size()) < width) {
        if (!text.empty()) text += ' ';
        text += WORDS[rng.below(static_cast<int>(sizeof WORDS / sizeof WORDS[0]))];
      }
      text += "\r\n";
      fwrite(text.data(), 1, text.size(), f);
    }
    fputs("\r\n", f);
  }
  return fclose(f) == 0;
}

bool write_text(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first in the condition so that the file is closed after a short write too, and
  // its own result counts because buffered bytes may only reach the file then.
  return fclose(f) == 0 && ok;
}

// PARAMS.CIS naming up to 20 forums F01.. in C:\FORUMS\, all active.
std::string params_file(int forums) {
  std::string s;
  const char* head[] = {"Benchmark forums",
                        "COM1",
                        "2400",
                        "N81",
                        "ATDT",
                        "555-0100",
                        "Tone",
                        "80",
                        "24",
                        "Yes",
                        "No",
                        "!70007,1234;own ID",
                        "Bench User",
                        "C:\\FORUMS\\",
                        "C:\\FORUMS\\ARCHIVE\\",
                        "Capture",
                        "Yes",
                        "30",
                        "Forum list follows"};
  for (const char* line : head) s += std::string(line) + "\r\n";
  // The count of lines in head, which must be kept in step with it. Each forum adds three and
  // blank lines fill up to 90: with 20 forums, 19 + 60 = 79 lines and 11 blank ones.
  int lines = 19;
  for (int i = 0; i < forums && i < 20; ++i) {
    char name[32];
    snprintf(name, sizeof name, "Name:F%02d\r\nForum %d\r\n*\r\n", i + 1, i + 1);
    s += name;
    lines += 3;
  }
  while (lines++ < 90) s += "\r\n";
  return s;
}

// Written again before each timed turn, so that a run does not start from a profile changed by the
// one before.
const char PROFILE[] =
    "[Weftsort operation]\r\nBeep=Off\r\n\r\n"
    "[Weftsort defaults]\r\nNavigation=On\r\nReply style=Navigate\r\nBeep=Off\r\n";

// ------------------------------------------------------------ runner

double now_seconds() {
  timespec ts;
  // The monotonic clock does not jump when the system time is set during a run.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system, the child's and its waited-for children's
  long max_rss_kib = 0;
  // Stays -1 if the fork fails; a child ended by a signal is given 128. Callers take anything but
  // 0 as failure.
  int status = -1;
};

// Runs argv in `dir` with stdout (or `out`, when given) and stderr on
// /dev/null, on the first `processors` processors the benchmark may use (0:
// all of them).
Result run(const std::vector<std::string>& argv, const std::string& dir,
           const std::vector<std::string>& env_add, int processors = 0,
           const std::string& out = "") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Result r;
  double start = now_seconds();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (processors > 0) {
      cpu_set_t allowed, chosen;
      CPU_ZERO(&chosen);
      if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(126);
      for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < processors; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &chosen);
          ++n;
        }
      if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) _exit(126);
    }
    int null = open("/dev/null", O_RDWR);
    int output = out.empty() ? null : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0) _exit(125);
    dup2(null, 0);
    dup2(output, 1);
    dup2(null, 2);
    unsetenv("TAPPATH");
    unsetenv("TAPCIS");
    unsetenv("TAPPARAMS");
    unsetenv("TZ");
    for (const std::string& e : env_add) putenv(const_cast<char*>(e.c_str()));
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return r;
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.seconds = now_seconds() - start;
  r.max_rss_kib = usage.ru_maxrss;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  r.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return r;
}

bool copy_file(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// Takes a copy because it sorts. The list must not be empty, which holds as runs is at least 1.
// For an even count the middle two are averaged: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Contender {
  const char* name;
  std::vector<double> times;
  std::vector<double> cpu;
};

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "weftsort_bench_run: %s\n", what);
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = "build/weftsort";
  std::string dir = "bench-scratch";
  int runs = 7;
  int forums = 50;
  bool keep = false;  // leave the scratch directory, for profiling
  std::vector<int> sizes = {10000, 32767, 100000, 300000};
  std::vector<int> sets = {0, 2, 1};  // processors; 0 for all
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--program")
      program = argv[i + 1];
    else if (key == "--dir")
      dir = argv[i + 1];
    else if (key == "--runs")
      runs = std::max(1, atoi(argv[i + 1]));
    else if (key == "--forums")
      forums = std::max(1, atoi(argv[i + 1]));
    else if (key == "--keep")
      keep = atoi(argv[i + 1]) != 0;
    else if (key == "--sizes" || key == "--sets") {
      std::vector<int>& list = key == "--sizes" ? sizes : sets;
      list.clear();
      for (char* p = argv[i + 1]; *p;) {
        list.push_back(strncmp(p, "all", 3) == 0 ? 0 : atoi(p));
        p += strcspn(p, ",");
        if (*p) ++p;
      }
    } else {
      fail(
          "usage: weftsort_bench_run [--program P] [--dir D] [--runs N] [--sizes a,b] "
          "[--forums N] [--keep 1] [--sets all,2,1]");
    }
  }
  program = fs::absolute(program).string();
  if (access(program.c_str(), X_OK) != 0) fail("the program is not built");
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir + "/FORUMS");
  dir = fs::canonical(dir).string();
  const std::string forums_dir = dir + "/FORUMS";
  const std::string master = dir + "/MASTER.MSG";
  const std::string input = forums_dir + "/FORUM.MSG";
  const std::string output = dir + "/OUT";
  const std::string drives = "WEFTSORT_DRIVES=C=" + dir;
  if (!write_text(dir + "/PARAMS.CIS", params_file(1))) fail("cannot write PARAMS.CIS");

  printf("Medians of %d runs, taken in turn; TZ unset; scratch %s\n\n", runs, dir.c_str());
  printf("%8s %7s %9s %7s %7s %7s %6s %6s %8s %9s %8s\n", "messages", "MB", "weftsort", "cp",
         "dd+sync", "sort", "/dd", "/sort", "RSS MiB", "B/msg", "us/msg");
  double first_per_message = 0;
  long first_rss = 0;
  int first_size = 0;
  for (int size : sizes) {
    if (!generate(master, size, static_cast<uint64_t>(size))) fail("cannot write the forum");
    double mb = static_cast<double>(fs::file_size(master)) / 1e6;
    Contender c[] = {{"weftsort", {}, {}}, {"cp", {}, {}}, {"dd", {}, {}}, {"sort", {}, {}}};
    long rss = 0;
    for (int r = 0; r < runs; ++r) {
      for (int k = 0; k < 4; ++k) {
        // Every contender starts from a clean copy of the same file, with
        // nothing of the previous run left to write back.
        if (!copy_file(master, input) || !write_text(dir + "/WEFTSORT.INI", PROFILE))
          fail("cannot prepare the input");
        fs::remove(output, ec);
        sync();
        Result res;
        switch (k) {
          case 0:
            res = run({program, "C:\\FORUMS\\FORUM.MSG"}, dir, {drives});
            break;
          case 1:
            res = run({"cp", input, output}, dir, {});
            break;
          case 2:
            res = run({"dd", "if=" + input, "of=" + output, "bs=1M", "conv=fsync", "status=none"},
                      dir, {});
            break;
          default:
            res = run({"sort", "-o", output, input}, dir, {"LC_ALL=C"});
            break;
        }
        if (res.status != 0) {
          fprintf(stderr, "%s exited with status %d\n", c[k].name, res.status);
          fail("a contender failed");
        }
        c[k].times.push_back(res.seconds);
        if (k == 0) rss = std::max(rss, res.max_rss_kib);
      }
    }
    double w = median(c[0].times), cp = median(c[1].times), dd = median(c[2].times),
           so = median(c[3].times);
    double per_message = w / size * 1e6;
    char growth[32] = "-";
    if (first_size == 0) {
      first_per_message = per_message;
      first_rss = rss;
      first_size = size;
    } else if (size > first_size) {
      snprintf(growth, sizeof growth, "%.0f",
               static_cast<double>(rss - first_rss) * 1024.0 / (size - first_size));
    }
    printf("%8d %7.1f %9.3f %7.3f %7.3f %7.3f %6.2f %6.2f %8.1f %9s %5.2f x%.2f\n", size, mb, w, cp,
           dd, so, w / dd, w / so, static_cast<double>(rss) / 1024.0, growth, per_message,
           per_message / first_per_message);
    fflush(stdout);
  }
  printf(
      "\n/dd, /sort: the program's median over theirs. B/msg: peak RSS grown per message\n"
      "beyond the first size. us/msg: time per message, and its ratio to the first size.\n\n");

  // The program and the durable copy on fewer processors, with the
  // processor time each took.
  const int set_size =
      std::find(sizes.begin(), sizes.end(), 32767) != sizes.end() ? 32767 : sizes.front();
  if (!generate(master, set_size, static_cast<uint64_t>(set_size))) fail("cannot write the forum");
  printf("%d messages by processors: medians of %d, wall and CPU (user + system)\n", set_size,
         runs);
  printf("%10s %10s %10s %10s %10s %9s %9s\n", "processors", "weftsort", "CPU", "dd+sync", "CPU",
         "wall /dd", "CPU /dd");
  for (int processors : sets) {
    Contender c[] = {{"weftsort", {}, {}}, {"dd", {}, {}}};
    for (int r = 0; r < runs; ++r) {
      for (int k = 0; k < 2; ++k) {
        if (!copy_file(master, input) || !write_text(dir + "/WEFTSORT.INI", PROFILE))
          fail("cannot prepare the input");
        fs::remove(output, ec);
        sync();
        Result res =
            k == 0
                ? run({program, "C:\\FORUMS\\FORUM.MSG"}, dir, {drives}, processors)
                : run({"dd", "if=" + input, "of=" + output, "bs=1M", "conv=fsync", "status=none"},
                      dir, {}, processors);
        if (res.status != 0) fail("a contender failed");
        c[k].times.push_back(res.seconds);
        c[k].cpu.push_back(res.cpu_seconds);
      }
    }
    const double w = median(c[0].times), wc = median(c[0].cpu), d = median(c[1].times),
                 dc = median(c[1].cpu);
    char name[16];
    snprintf(name, sizeof name, processors == 0 ? "all" : "%d", processors);
    printf("%10s %8.1f ms %7.1f ms %7.1f ms %7.1f ms %9.2f %9.2f\n", name, w * 1e3, wc * 1e3,
           d * 1e3, dc * 1e3, w / d, wc / dc);
    fflush(stdout);
  }
  printf("\n");

  // The exports of the same forum beside its processing, turn about: to an
  // mbox in a file, into a new Maildir, as a new HTML archive, and as that
  // archive again with nothing changed.
  {
    const std::string mbox = dir + "/OUT.mbox";
    const std::string maildir = dir + "/Mail";
    const std::string archive = dir + "/Archive";
    printf("The exports of the %d messages: medians of %d, wall and CPU (user + system)\n",
           set_size, runs);
    printf("%-30s %10s %10s %10s %8s\n", "weftsort", "wall", "CPU", "/process", "RSS MiB");
    Contender c[] = {{"FORUM.MSG (processing)", {}, {}},
                     {"--export mbox FORUM.MSG > F", {}, {}},
                     {"--export maildir DIR FORUM.MSG", {}, {}},
                     {"--export html DIR FORUM.MSG", {}, {}},
                     {"  the same again", {}, {}}};
    constexpr int CONTENDERS = sizeof c / sizeof c[0];
    long rss[CONTENDERS] = {};
    double mbox_mb = 0;
    for (int r = 0; r < runs; ++r) {
      for (int k = 0; k < CONTENDERS; ++k) {
        if (!copy_file(master, input) || !write_text(dir + "/WEFTSORT.INI", PROFILE))
          fail("cannot prepare the input");
        fs::remove(mbox, ec);
        fs::remove_all(maildir, ec);
        if (k != 4) fs::remove_all(archive, ec);
        sync();
        Result res;
        if (k == 0)
          res = run({program, "C:\\FORUMS\\FORUM.MSG"}, dir, {drives});
        else if (k == 1)
          res = run({program, "--export", "mbox", "C:\\FORUMS\\FORUM.MSG"}, dir, {drives}, 0, mbox);
        else if (k == 2)
          res = run({program, "--export", "maildir", maildir, "C:\\FORUMS\\FORUM.MSG"}, dir,
                    {drives});
        else
          res = run({program, "--export", "html", archive, "C:\\FORUMS\\FORUM.MSG"}, dir, {drives});
        if (res.status != 0) fail("a contender failed");
        if (k == 1) mbox_mb = static_cast<double>(fs::file_size(mbox, ec)) / 1e6;
        c[k].times.push_back(res.seconds);
        c[k].cpu.push_back(res.cpu_seconds);
        rss[k] = std::max(rss[k], res.max_rss_kib);
      }
    }
    const double processing = median(c[0].times);
    for (int k = 0; k < CONTENDERS; ++k)
      printf("%-30s %7.1f ms %7.1f ms %10.2f %8.1f\n", c[k].name, median(c[k].times) * 1e3,
             median(c[k].cpu) * 1e3, median(c[k].times) / processing,
             static_cast<double>(rss[k]) / 1024.0);
    printf(
        "An mbox of %.1f MB; /process: the wall time over the processing run's; the new\n"
        "archive takes %.2f times the mbox export's wall time.\n\n",
        mbox_mb, median(c[3].times) / median(c[1].times));
    fs::remove(mbox, ec);
    fs::remove_all(maildir, ec);
    fs::remove_all(archive, ec);
    fflush(stdout);
  }

  // Fixed cost per file: many forums of 2,000 messages in one run, against
  // one forum holding all of their messages.
  constexpr int SMALL = 2000;
  fs::remove(input, ec);
  std::vector<std::string> names;
  for (int i = 0; i < forums; ++i) {
    char name[16];
    snprintf(name, sizeof name, "F%02d.MSG", i + 1);
    names.push_back(name);
    if (!generate(dir + "/SMALL-" + name, SMALL, static_cast<uint64_t>(i + 1)))
      fail("cannot write a forum");
  }
  if (!generate(dir + "/ALL.MSG", SMALL * forums, 7)) fail("cannot write the forum");
  const int listed = std::min(forums, 20);
  struct Case {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> times;
  };
  char label[96];
  std::vector<Case> cases;
  snprintf(label, sizeof label, "weftsort FORUMS\\* (%d forums of 2,000)", forums);
  cases.push_back({label, {program, "FORUMS\\*"}, {}});
  snprintf(label, sizeof label, "weftsort !* (the %d forums PARAMS.CIS can list)", listed);
  cases.push_back({label, {program, "!*"}, {}});
  snprintf(label, sizeof label, "weftsort one forum of %d messages", SMALL * forums);
  cases.push_back({label, {program, "C:\\FORUMS\\ALL.MSG"}, {}});
  snprintf(label, sizeof label, "dd conv=fsync, %d times 2,000 messages", forums);
  cases.push_back({label, {}, {}});
  if (!write_text(dir + "/PARAMS.CIS", params_file(listed))) fail("cannot write PARAMS.CIS");
  for (int r = 0; r < runs; ++r) {
    for (Case& c : cases) {
      for (const std::string& n : names) copy_file(dir + "/SMALL-" + n, forums_dir + "/" + n);
      copy_file(dir + "/ALL.MSG", forums_dir + "/ALL.MSG");
      if (c.argv.size() > 1 && c.argv[1] == "FORUMS\\*") fs::remove(forums_dir + "/ALL.MSG", ec);
      write_text(dir + "/WEFTSORT.INI", PROFILE);
      sync();
      if (c.argv.empty()) {
        double start = now_seconds();
        for (const std::string& n : names) {
          Result res = run({"dd", "if=" + forums_dir + "/" + n, "of=" + output, "bs=1M",
                            "conv=fsync", "status=none"},
                           dir, {});
          if (res.status != 0) fail("dd failed");
        }
        c.times.push_back(now_seconds() - start);
        continue;
      }
      Result res = run(c.argv, dir, {drives});
      if (res.status != 0) fail("the program failed");
      c.times.push_back(res.seconds);
    }
  }
  double all = median(cases[2].times);
  for (const Case& c : cases) printf("%-52s %8.3f s\n", c.label.c_str(), median(c.times));
  printf("%-52s %8.2f ms\n", "per file through FORUMS\\*",
         median(cases[0].times) * 1000.0 / forums);
  printf("%-52s %8.1f ms\n", "fixed cost per file (FORUMS\\* less one forum, / files)",
         (median(cases[0].times) - all) * 1000.0 / forums);
  if (!keep) fs::remove_all(dir, ec);
  return 0;
}
