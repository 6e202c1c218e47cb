// Runs a shell command (a tool as a user runs it) and collects its exit status and its output,
// standard error included.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace norvo_test {

struct ToolRun {
  int status;       // the exit status; -1 when it did not exit normally
  std::string out;  // standard output and standard error
};

inline ToolRun RunCommand(const std::string& command) {
  ToolRun run{-1, ""};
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
