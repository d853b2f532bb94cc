// Program entry: the whole run is run_program; main only hands it the
// arguments and returns its status.
#include "run/program.h"

int main(int argc, char** argv) { return run_program(argc, argv); }
