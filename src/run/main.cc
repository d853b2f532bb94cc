// Program entry: the whole run is run_program; main installs the handler that
// stops the program cleanly on a signal, hands it the arguments and returns its
// status.
#include "platform/host_signals.h"
#include "run/program.h"

int main(int argc, char** argv) {
  signals_install();
  return run_program(argc, argv);
}
