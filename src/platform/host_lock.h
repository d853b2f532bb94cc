// Keeping two runs of the program, or a run and an export, off the same
// files. A lock is an flock() on a hidden lock file beside the files it
// guards ("/forums/.GARDEN.LCK" for GARDEN.MSG and all its companions):
//  - the kernel drops it when the process dies, so a crash never leaves a
//    stale lock behind, and the lock file itself holds nothing;
//  - after taking it the holder checks that the name still refers to the
//    file it locked, since a holder that finished may have removed it;
//  - a holder that can take it exclusively removes the lock file when it
//    lets go, so no lock file outlives the runs that use it;
//  - a busy lock is asked for again every tenth of a second, up to the wait
//    the caller allows; the process sleeps in between.
// Nothing here prints.
#pragma once

#include <string>

struct HostLock {
  int fd = -1;
  std::string host_path;
};

enum class LockResult {
  Taken,       // held until host_unlock
  Busy,        // another process held it for the whole wait
  Unlockable,  // no lock file could be made or opened (a read-only
               // directory): nothing is held, the caller decides
};

// The host path of the lock file for the files whose companion has the DOS
// path `companion_dos_path` (any companion: only its directory and base name
// count, upper-cased, so NOTES.MSG and notes.txt share one lock). False when
// the path does not resolve.
bool host_lock_path(const char* companion_dos_path, std::string* lock_host_path);

// Takes the lock at `lock_host_path`, shared or exclusive, waiting at most
// `wait_seconds`; `on_wait(context)` is called once, when the lock is first
// found busy. A new lock file gets the permission bits of `like_dos_path`
// (the file it guards; owner-only when that cannot be read).
LockResult host_lock(const std::string& lock_host_path, bool exclusive, int wait_seconds,
                     const char* like_dos_path, void (*on_wait)(void* context), void* context,
                     HostLock* lock);
// Lets go (nothing when nothing is held); removes the lock file when no other
// process holds or waits on it.
void host_unlock(HostLock* lock);

// RAII form for callers whose every path must let go.
struct HostLockHolder {
  HostLock lock;
  HostLockHolder() = default;
  HostLockHolder(const HostLockHolder&) = delete;
  HostLockHolder& operator=(const HostLockHolder&) = delete;
  ~HostLockHolder() { host_unlock(&lock); }
};

// The wait for a busy lock, in seconds: WEFTSORT_LOCK_WAIT when it holds a
// whole number from 0 to 3600, else 10.
int host_lock_wait_seconds();
