/*
 * Reports a failed thread check: logs the file, line and text, writes them to stderr as well, then
 * aborts the process.
 */
#include "messaging/base/threadchecker.h"

#include <cstdio>
#include <cstdlib>

#include "messaging/base/logging.h"

namespace talk_base {

void ThreadCheckFailed(const char* file, int line, const char* what) {
  LOG(LS_ERROR) << "ThreadCheckFailed - " << file << ":" << line << ": " << what;
  std::fprintf(stderr, "%s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace talk_base
