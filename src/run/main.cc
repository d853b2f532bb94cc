// Program entry: the whole run is run_program; main installs the handler that
// stops the program cleanly on a signal, hands it the arguments and returns its
// status.
#include <cstdlib>  // defines __GLIBC__ with glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/host_signals.h"
#include "run/program.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Large buffers come from the heap and stay there when freed, so that what
  // the reading gave back serves the writing: a fresh page costs a fault and
  // its zeroing, where a page reused costs nothing.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
  signals_install();
  return run_program(argc, argv);
}
