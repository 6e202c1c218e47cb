// Runs a shell command line, as a user types it, and collects what it prints.
#pragma once

#include <string>

namespace norvo_test {

struct CommandRun {
  int status;       // the exit status; -1 when it could not run or ended by a signal
  std::string out;  // standard output and standard error, interleaved
};

// `command` is run by /bin/sh with standard error joined to standard output.
CommandRun RunCommand(const std::string& command);

}  // namespace norvo_test
