// Fault seam of the host layer. Nothing here is used by a normal run: with
// nothing armed every question answers "go on".
//
// For the host layer (and anyone adding a real file-system call to it):
//  - call fault_hit(kind) once before every real call of that kind (open, a
//    block read, a write, seek, status, sync, close of a written file, rename,
//    remove, truncate, link, directory sync) and, when it answers true, fail
//    the call the way the real call fails; a buffered write or a getc served
//    from the buffer is not a call, the refill or flush behind it is; nor are
//    the hints and early flushes that only hand written data to the disk
//    sooner (their results are never used: host_sync alone makes data durable);
//  - after a successful change of names or of durable data, tell the
//    durability model (durable_opened, durable_synced, durable_renamed,
//    durable_linked, durable_removed, durable_dir_synced). These are no-ops
//    unless a test started the model.
//
// For tests, three ways to arm faults:
//  - by kind: "the n-th call of this kind from now fails" (fault_arm);
//  - by allocation point name: "the n-th allocation named X fails";
//  - by position in the whole run: every fault_hit() counts one call, and
//    call N fails once, or every call from N on fails, or the process stops
//    dead at call N (crash), or the power is cut at call N: the files under
//    the durability model's root are put back to what was durable (data of a
//    file as of its last sync, directory entries as of their directory's last
//    sync) and the process stops. Crash and power cut _exit() with
//    FAULT_STOP_STATUS, so tests run them in a forked child.
#pragma once

#include <cstdint>
#include <string>

enum class Fault {
  Write,     // host_write / host_printf on any file (not the console)
  Read,      // host_read, host_read_at, host_read_spans and host_getc refills
  Rename,    // host_rename and host_link
  Sync,      // host_sync (flush + fsync of a file)
  Close,     // host_close of a file opened for writing
  Alloc,     // allocation points that call fault_alloc_fails()
  Open,      // host_open of a file that exists or is to be created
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

// Counts one call of `kind` (and one call of the run) and tells whether it
// must fail. May not return: see CallFault::Crash and PowerCut.
bool fault_hit(Fault kind);

// Allocation points: counts one Alloc call of the named structure. An armed
// point answers true and the caller fails as real exhaustion fails there:
// where the memory comes from the standard library, by throwing
// std::bad_alloc into the same catch that takes a real one; where it is a
// plain buffer, by taking the null-buffer path. Tests arm a point by its
// name (fault_arm_alloc), so a new allocation point moves no other case.
bool fault_alloc_fails(const char* what);

// ------------------------------------------------------ whole-run positions

enum class CallFault {
  FailOnce,    // call N fails, later calls go through
  FailFromOn,  // call N and every later call fail
  Crash,       // the process _exits at call N, before doing it
  PowerCut,    // the durable state is restored, then as Crash
};
constexpr int FAULT_STOP_STATUS = 77;

void fault_arm_call(int64_t n, CallFault mode);
// Calls counted (every kind but Alloc) since the last fault_clear().
int64_t fault_call_count();
// The kind of the n-th call of the last counted run, for messages (recorded
// only while fault_record_kinds(true)).
void fault_record_kinds(bool on);
Fault fault_recorded_kind(int64_t n);
const char* fault_kind_name(Fault kind);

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
