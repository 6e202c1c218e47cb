/*
 * Runs a command through popen with standard error merged, reads output in 512-byte chunks until
 * end of file, then reports the exit status, or -1.
 */
#include "tests/common/run_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace norvo_test {

CommandRun RunCommand(const std::string& command) {
  CommandRun run{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) run.out.append(chunk, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace norvo_test
