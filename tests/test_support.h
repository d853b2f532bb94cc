// Helpers shared by the tests: scratch directories mapped as DOS drives, files
// written and read back byte for byte, and running the built program.
#pragma once

#include <string>
#include <vector>

// A fresh host directory under the system's temporary directory, removed with
// everything in it when the object goes away.
struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path;  // host path, no trailing '/'
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Maps C: to `host_dir` (WEFTSORT_DRIVES), makes it the current directory and
// resets the host layer; restores the previous directory and mapping on exit.
struct DriveC {
  explicit DriveC(const std::string& host_dir, const std::string& extra_drives = "");
  ~DriveC();
  std::string old_cwd;
  std::string old_drives;
  bool had_drives = false;
};

void write_file(const std::string& host_path, const std::string& bytes);
std::string read_file(const std::string& host_path);
bool file_exists(const std::string& host_path);
void make_dir(const std::string& host_path);
std::vector<std::string> list_dir(const std::string& host_path);  // sorted names
unsigned file_mode(const std::string& host_path);                 // permission bits, links followed

struct RunResult {
  int status = -1;     // exit status
  std::string output;  // standard output
  std::string errors;  // standard error
};
// Runs the built weftsort with `args` in `cwd`, with the environment changes
// "NAME=value" (a bare "NAME" unsets it) and `input` on standard input.
// For a child about to exec: "NAME=value" sets a variable, a bare "NAME"
// removes it.
void apply_environment(const std::vector<std::string>& env);
RunResult run_weftsort(const std::vector<std::string>& args, const std::string& cwd,
                       const std::vector<std::string>& env, const std::string& input = "");

// The built weftsort started in `cwd` and left running, its standard input
// and output held as pipes.
struct RunningProgram {
  int pid = -1;
  int input = -1;    // write end of its standard input
  int output = -1;   // read end of its standard output
  int errors = -1;   // read end of its standard error
  std::string seen;  // output read so far
};
RunningProgram start_weftsort(const std::vector<std::string>& args, const std::string& cwd,
                              const std::vector<std::string>& env);
// Reads its output until `marker` has appeared (true) or the output ends.
bool read_until(RunningProgram* program, const std::string& marker);
// Sends `signo`, waits for the end and returns the exit status (-1 when it
// did not exit normally); closes the pipes.
int signal_and_wait(RunningProgram* program, int signo);
// Closes its input, reads both outputs to their end (what read_until saw
// included), waits for the end and closes the pipes.
RunResult finish_weftsort(RunningProgram* program);

// Scoped environment variable (nullptr value unsets).
struct EnvVar {
  EnvVar(const char* name, const char* value);
  ~EnvVar();
  std::string name, old;
  bool had = false;
};
