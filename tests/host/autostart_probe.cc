// A stand-in for the hub in the autostart test: waits until the file named by its argument
// exists (the test replaces this executable meanwhile, as a package upgrade does), then turns
// start-at-log-on on as the window does. Exit status 0 when the entry was written.
#include <unistd.h>

#include "client-core/NorvoWinUtilities.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Bounded so that a broken test cannot leave it behind.
  for (int i = 0; i < 3000 && access(argv[1], F_OK) != 0; ++i) usleep(10 * 1000);
  return NorvoWinUtilities::EnableAutoStart() ? 0 : 1;
}
