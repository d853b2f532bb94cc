// Fault seam of the host layer: a test arms "the n-th call of this kind from
// now fails", and the layer (and the engine's named allocation points) ask
// fault_hit() before doing the real work. Nothing here is used by a normal run;
// with nothing armed every fault_hit() answers false.
#pragma once

enum class Fault {
  Write,   // host_write / host_printf on any file (not the console)
  Read,    // host_read (block reads) and host_getc refills
  Rename,  // host_rename
  Sync,    // host_sync (flush + fsync of a file)
  Close,   // host_close reporting failure
  Alloc,   // allocation points that call fault_alloc_fails()
  Open,    // host_open of a file that exists or is to be created
};

// The n-th (1-based) call of this kind after arming fails; 0 disarms the kind.
// When `repeat` is true every call from the n-th on fails.
void fault_arm(Fault kind, int nth, bool repeat = false);
void fault_clear();

// Counts one call of `kind` and tells whether it must fail.
bool fault_hit(Fault kind);

// Allocation points: counts one Alloc call. `what` names the structure only
// for debugging; tests arm Alloc by position.
bool fault_alloc_fails(const char* what);
