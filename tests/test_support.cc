/*
 * Gives tests a private disk area, a temporary environment and the built program as a child
 * process. ScratchDir, DriveC and EnvVar undo their work in their destructors; the last two change
 * state of the whole process, so nested ones have to end in reverse order. A child talks through
 * three pipes whose parent ends sit in RunningProgram. run_weftsort takes it from start to exit
 * status in one call; a test that must act in between uses start_weftsort, then read_until, and
 * ends with either finish_weftsort or signal_and_wait, which both close the pipes and reap the
 * child.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host_console.h"
#include "platform/host_files.h"

// The sweeps ring the terminal bell; a test run from a terminal stays quiet.
static const bool bell_muted_for_tests = (host_bell_mute(true), true);

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/weftsort-test-XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable copy with its own
  // terminating NUL.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) abort();
  path = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing a
  // filesystem_error out of a destructor.
  std::filesystem::remove_all(path, ec);
}

DriveC::DriveC(const std::string& host_dir, const std::string& extra_drives) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) old_cwd = cwd;
  const char* d = getenv("WEFTSORT_DRIVES");
  // Kept apart from old_drives so that a variable that was set but empty is not restored as unset.
  had_drives = d != nullptr;
  if (d) old_drives = d;
  std::string map = "C=" + host_dir;
  if (!extra_drives.empty()) map += ";" + extra_drives;
  setenv("WEFTSORT_DRIVES", map.c_str(), 1);
  if (chdir(host_dir.c_str()) != 0) abort();
  // Comes last, once both the mapping and the current directory are in place; the destructor keeps
  // the same order.
  host_reset_drives();
}

DriveC::~DriveC() {
  if (!old_cwd.empty() && chdir(old_cwd.c_str()) != 0) abort();
  if (had_drives)
    setenv("WEFTSORT_DRIVES", old_drives.c_str(), 1);
  else
    unsetenv("WEFTSORT_DRIVES");
  host_reset_drives();
}

// Returns 0 when stat fails. The mask keeps the setuid, setgid and sticky bits along with the
// permissions.
unsigned file_mode(const std::string& host_path) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void write_file(const std::string& host_path, const std::string& bytes) {
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0;
}

// Makes a single level, so parents have to be created first.
void make_dir(const std::string& host_path) { mkdir(host_path.c_str(), 0755); }

std::vector<std::string> list_dir(const std::string& host_path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(host_path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  // readdir promises no order; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

RunningProgram start_weftsort(const std::vector<std::string>& args, const std::string& cwd,
                              const std::vector<std::string>& env) {
  RunningProgram program;
  int out_pipe[2];
  int in_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0 || pipe(err_pipe) != 0) return program;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // If the child kept this write end, its own standard input would never reach end of file.
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    setsid();  // no controlling terminal: the bell has nowhere to ring
    // The exit statuses tell a failed chdir (126) from a failed exec (127). _exit skips the exit
    // handlers and stdio buffers copied from the test process.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // Runs after the fork, so the environment of the test process stays as it was.
    apply_environment(env);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(WEFTSORT_BINARY));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(WEFTSORT_BINARY, argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  // The parent sees the end of the output only once its own copy of the write end is closed too.
  close(out_pipe[1]);
  close(err_pipe[1]);
  program.pid = pid;
  program.input = in_pipe[1];
  program.output = out_pipe[0];
  program.errors = err_pipe[0];
  return program;
}

bool read_until(RunningProgram* program, const std::string& marker) {
  char buf[4096];
  // Searches the whole text gathered so far, so a marker split between two reads is found, and one
  // that has already arrived returns without reading.
  while (program->seen.find(marker) == std::string::npos) {
    ssize_t n = read(program->output, buf, sizeof buf);
    if (n <= 0) return false;
    program->seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

int signal_and_wait(RunningProgram* program, int signo) {
  // The pipes stay open until it has ended: a write into a closed pipe would
  // stop it by SIGPIPE before the signal sent here is handled.
  kill(program->pid, signo);
  int status = 0;
  waitpid(program->pid, &status, 0);
  close(program->input);
  close(program->output);
  close(program->errors);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult finish_weftsort(RunningProgram* program) {
  close(program->input);
  RunResult result;
  result.output = program->seen;
  struct pollfd fds[2] = {{program->output, POLLIN, 0}, {program->errors, POLLIN, 0}};
  std::string* into[2] = {&result.output, &result.errors};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else {
        // poll skips negative descriptors. The real one stays in program and is closed after the
        // wait.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(program->pid, &status, 0);
  close(program->output);
  close(program->errors);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void apply_environment(const std::vector<std::string>& env) {
  for (const std::string& e : env) {
    // Splits at the first '=': "A=B=C" sets A to "B=C", and "A=" sets an empty value instead of
    // removing A.
    size_t eq = e.find('=');
    if (eq == std::string::npos)
      unsetenv(e.c_str());
    else
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

RunResult run_weftsort(const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& env, const std::string& input) {
  RunResult result;
  RunningProgram program = start_weftsort(args, cwd, env);
  if (program.pid < 0) return result;
  if (!input.empty()) {
    ssize_t w = write(program.input, input.data(), input.size());
    (void)w;
  }
  // Closed even when there was no input, so that a child reading its standard input sees the end.
  close(program.input);
  // Both streams at once: a child blocked on a full pipe would never end.
  pollfd streams[2] = {{program.output, POLLIN, 0}, {program.errors, POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open_streams = 2;
  char buf[65536];
  while (open_streams > 0) {
    if (poll(streams, 2, -1) < 0) {
      // A signal that interrupts poll is no reason to stop draining the pipes.
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      ssize_t n = read(streams[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  waitpid(program.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

EnvVar::EnvVar(const char* n, const char* value) : name(n) {
  const char* o = getenv(n);
  had = o != nullptr;
  // Copied before setenv, which may invalidate the pointer getenv returned.
  if (o) old = o;
  if (value)
    setenv(n, value, 1);
  else
    unsetenv(n);
}

EnvVar::~EnvVar() {
  if (had)
    setenv(name.c_str(), old.c_str(), 1);
  else
    unsetenv(name.c_str());
}
