// Program entry: banner, start-up, usage or the command line, saving the
// profile, the closing sweep.
#include "platform/host_console.h"

int main(int, char**) {
  con_printf("\nWeftsort  Version %s\n", "1.2");
  return 0;
}
