/*
 * Keeps one temporary directory for the life of the process and lets the fuzz targets write, read
 * and test files in it by bare name. The reset must come before any other scratch call, because
 * until it has set the shared path, names resolve directly under the host's root. Header counting
 * passes its text through the same directory, so it too depends on the drive mapping made there. A
 * failed check aborts, leaving the scratch files in place.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/message_index.h"
#include "platform/host_files.h"
#include "support/text_lines.h"

namespace {

std::string scratch_dir;

std::string host_path(const std::string& name) { return scratch_dir + "/" + name; }

// Names are gathered before anything is unlinked, so the directory does not change while readdir
// walks it. Deletion goes through host_path, so dir has to be scratch_dir; subdirectories stay, as
// unlink does not remove them.
void empty_directory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  for (const std::string& n : names) unlink(host_path(n).c_str());
}

}  // namespace

void fuzz_scratch_reset() {
  if (scratch_dir.empty()) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/weftsort-fuzz-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) fuzz_fail("cannot create a scratch directory");
    scratch_dir = buf.data();
    setenv("WEFTSORT_DRIVES", ("C=" + scratch_dir).c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    if (chdir(scratch_dir.c_str()) != 0) fuzz_fail("cannot enter the scratch directory");
  }
  empty_directory(scratch_dir);
  host_reset_drives();
}

void fuzz_write(const std::string& name, const std::string& bytes) {
  std::ofstream out(host_path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string fuzz_read(const std::string& name) {
  std::ifstream in(host_path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fuzz_read_host(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fuzz_exists(const std::string& name) { return access(host_path(name).c_str(), F_OK) == 0; }

void fuzz_fail(const char* what, const std::string& detail) {
  fprintf(stderr, "\nfuzz check failed: %s\n%s\n", what, detail.c_str());
  fflush(stderr);
  abort();
}

std::map<int32_t, HeaderNumber> fuzz_header_numbers(const std::string& text) {
  // The program's own line reader splits the text, so that the check sees
  // lines exactly where the reader does.
  std::map<int32_t, HeaderNumber> numbers;
  // Overwrites and finally removes NUMBERS.TXT, so no target can keep a file of that name across
  // this call.
  fuzz_write("NUMBERS.TXT", text);
  HostInput* f = host_open_input("C:\\NUMBERS.TXT");
  if (f == nullptr) fuzz_fail("cannot reopen a scratch file");
  char line[160];
  bool continuation = false;
  for (;;) {
    int consumed = 0;
    bool ended = true;
    if (read_text_line_piece(line, sizeof line, f, &consumed, &ended) != 0) break;
    if (!continuation && is_header_line(line)) {
      int64_t value = 0;
      for (const char* p = line + 3; *p >= '0' && *p <= '9'; ++p) {
        // Growth stops at the limit, so long digit runs cannot overflow: 4294967296 passes it on
        // its last digit and is stored as 2147483647.
        if (value < INT32_MAX) value = value * 10 + (*p - '0');
      }
      HeaderNumber& n = numbers[value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value)];
      ++n.count;
      if (strstr(line + 3, " (P) S") != nullptr) n.is_private = true;
      if (strstr(line + 3, "[*D*]") != nullptr) n.delete_request = true;
    }
    // A line longer than the buffer arrives in pieces; a later piece that happens to begin like a
    // header must not count.
    continuation = !ended;
  }
  host_close(f);
  unlink(host_path("NUMBERS.TXT").c_str());
  return numbers;
}
