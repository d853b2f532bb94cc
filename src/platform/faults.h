// Fault seam of the host layer: the file interface through which every call
// on a file passes, so that a test can fail or stop any one of them. Nothing
// here is used by a normal run: with nothing armed every question answers
// "go on".
//
// A call is named by a FaultPoint: the file it acts on, its kind, and its
// count among the calls of that kind on that file. So a point means the same
// call however the calls on other files fall around it, and a test names the
// call it means ("the third write of GARDEN.$$$") rather than a position in
// the whole run.
//
// For the host layer (and anyone adding a real file-system call to it):
//  - call fault_hit(kind, host path) once before every call of that kind
//    (open, a block read, a write, seek, status, sync, close of a written
//    file, rename, remove, truncate, link, directory sync) and, when it
//    answers true, fail the call the way the real call fails; a getc served
//    from the buffer is not a call, the refill behind it is; nor is a hint
//    that only hands written data to the disk sooner (its result is never
//    used: host_sync alone makes data durable);
//  - after a successful change of names or of durable data, tell the
//    durability model (durable_opened, durable_synced, durable_renamed,
//    durable_linked, durable_removed, durable_dir_synced). These are no-ops
//    unless a test started the model.
//
// For tests, three ways to arm faults:
//  - by kind: "the n-th call of this kind from now fails, on any file"
//    (fault_arm);
//  - by allocation point name: "the n-th allocation named X fails";
//  - by point: the call fails once, or it and every call after it fail, or
//    the process stops dead there (crash: what was not yet handed to the
//    kernel is lost), or the power is cut there: the files under the
//    durability model's root are put back to what was durable (data of a
//    file as of its last sync, directory entries as of their directory's
//    last sync) and the process stops. Crash and power cut _exit() with
//    FAULT_STOP_STATUS, so tests run them in a forked child. A run's points
//    are recorded in order (fault_record_points), so a test can visit each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Fault {
  Write,     // host_write / host_printf on any file (not the console)
  Read,      // host_read, host_read_at, host_read_spans and host_getc refills
  Rename,    // host_rename and host_link
  Sync,      // host_sync (flush + fsync of a file)
  Close,     // host_close of a file opened for writing
  Alloc,     // allocation points that call fault_alloc_fails()
  Open,      // host_open_input, host_open_output of an existing or new file
  Seek,      // host_seek
  Status,    // host_file_status, host_path_status, host_file_exists
  Remove,    // host_remove
  Truncate,  // host_truncate
  DirSync,   // host_sync_directory
};

// The n-th (1-based) call of this kind after arming fails; 0 disarms the kind.
// When `repeat` is true every call from the n-th on fails.
void fault_arm(Fault kind, int nth, bool repeat = false);
// The n-th allocation at the point named `what` (as passed to
// fault_alloc_fails) fails, counted from now.
void fault_arm_alloc(const char* what, int nth);
// Disarms everything and restarts every count, the whole-run count included.
void fault_clear();

// Counts one call of `kind` on the file at `host_path` and tells whether it
// must fail. May not return: see CallFault::Crash and PowerCut.
bool fault_hit(Fault kind, const std::string& host_path);

// Allocation points: counts one Alloc call of the named structure. An armed
// point answers true and the caller fails as real exhaustion fails there:
// where the memory comes from the standard library, by throwing
// std::bad_alloc into the same catch that takes a real one; where it is a
// plain buffer, by taking the null-buffer path. Tests arm a point by its
// name (fault_arm_alloc), so a new allocation point moves no other case.
bool fault_alloc_fails(const char* what);

// ------------------------------------------------------ points

struct FaultPoint {
  std::string file;  // host path; a directory for a directory sync
  Fault kind = Fault::Alloc;
  int64_t nth = 0;  // 1 for the first call of that kind on that file
};
bool operator==(const FaultPoint& a, const FaultPoint& b);

enum class CallFault {
  FailOnce,    // the call fails, later calls go through
  FailFromOn,  // the call and every later call fail
  Crash,       // the process _exits at the call, before doing it
  PowerCut,    // the durable state is restored, then as Crash
};
constexpr int FAULT_STOP_STATUS = 77;

void fault_arm_point(const FaultPoint& point, CallFault mode);
// The point the next call of `kind` on the file would be.
FaultPoint fault_next_point(Fault kind, const std::string& host_path);
// Calls counted (every kind but Alloc) since the last fault_clear().
int64_t fault_call_count();
// Every point of the calls counted while recording, in the order of the
// calls (fault_record_points(true) starts a new record).
void fault_record_points(bool on);
const std::vector<FaultPoint>& fault_recorded_points();
const char* fault_kind_name(Fault kind);
// "write #3 of /x/GARDEN.$$$", for messages.
std::string fault_point_text(const FaultPoint& point);

// ------------------------------------------------------ durability model

// Starts the model: every regular file below `host_root` counts as durable
// as it stands now, every directory entry as synced.
void durable_begin(const std::string& host_root);
void durable_end();
// A host file was opened (`created`: it did not exist). Returns the node that
// the open file is to pass to durable_synced, -1 outside the model.
int durable_opened(const std::string& host_path, bool created);
// The data of node `node` as it stands in the open descriptor `fd` is now
// durable.
void durable_synced(int node, int fd);
void durable_renamed(const std::string& from, const std::string& to);
void durable_linked(const std::string& from, const std::string& to);
void durable_removed(const std::string& host_path);
void durable_dir_synced(const std::string& host_dir);
// Puts every file below the root back to its durable state.
void durable_power_cut();
