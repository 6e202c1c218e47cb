// The hub of the streaming benchmark runs in a process of its own (this same program, started
// with --hub-role), so that its CPU time and its threads' context switches are its own. Its log
// lines go to a file, each with the monotonic clock's time, which the devices' process shares.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench_stream {

// The child's side: signs in as the hub and serves until its standard input ends.
int RunHubRole(int argc, char** argv);

// One timed log line.
struct LogLine {
  int64_t ns = 0;  // steady_clock (CLOCK_MONOTONIC) nanoseconds
  std::string text;
};

// Log lines of both processes, in the order of their times.
class Timeline {
 public:
  void Add(int64_t ns, const std::string& text);
  void AddFile(const std::string& path, const std::string& prefix);
  // The time of the first line at or after `from_ns` that starts with `side` and holds `text`;
  // -1 when there is none.
  int64_t Find(const std::string& side, const std::string& text, int64_t from_ns,
               int64_t until_ns = INT64_MAX) const;
  std::vector<LogLine> Between(int64_t from_ns, int64_t until_ns) const;
  void Clear() { lines_.clear(); }

 private:
  std::vector<LogLine> lines_;  // sorted by time
};

// CPU time and context switches of a process and its threads, from /proc.
struct ThreadStat {
  std::string name;
  double cpu_seconds = 0;
  long voluntary_switches = 0;
  long involuntary_switches = 0;
};
struct ProcessStat {
  double cpu_seconds = 0;
  std::map<int, ThreadStat> threads;  // by thread id
};
ProcessStat ReadProcessStat(pid_t pid);

class HubProcess {
 public:
  HubProcess() = default;
  ~HubProcess();  // ends the hub (standard input closed) and waits for it
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  bool Start(const std::string& self, const std::string& data_dir, const std::string& music,
             const std::string& jid, const std::string& password, int max_streams);
  void Stop();
  pid_t pid() const { return pid_; }
  const std::string& log_file() const { return log_file_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string log_file_;
};

}  // namespace bench_stream
