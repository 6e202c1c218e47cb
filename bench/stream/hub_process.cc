/*
 * Runs the streaming hub in a child process and measures it from the parent. HubProcess::Start
 * forks and re-executes this program with --hub-role, keeping the write end of a pipe that serves
 * as the child's standard input. The child's RunHubRole configures the global context as a hub and
 * writes every log line to a file, stamped with monotonic nanoseconds. It runs the client session
 * until that input ends. Stop closes the pipe and waits for the child to exit. Timeline merges the
 * child's log with the parent's lines by time, and ReadProcessStat reads per-thread CPU time and
 * context switches from /proc.
 */
#include "bench/stream/hub_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "client-core/NorvoGlobalContext.h"
#include "client/NorvoNativeClientImplWin.h"
#include "messaging/base/logging.h"

namespace bench_stream {

namespace {

// CLOCK_MONOTONIC is one clock for every process on the machine, so stamps from the child's log
// and the parent's can be compared directly; e.g. 3 s and 5 ns gives 3000000005.
int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A file that cannot be opened yields an empty string, which StatCpu turns into 0 and StatusField
// into -1.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// utime + stime of a /proc stat line, in seconds; the name between the parentheses.
double StatCpu(const std::string& stat, std::string* name) {
  // The name may hold spaces or parentheses, so the last ')' marks its end, and substr(close + 2)
  // skips ") " to start at the state field.
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return 0;
  if (name) *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields from the state (3rd) on; utime and stime are the 14th and 15th.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // Ticks become seconds; e.g. 250 + 50 ticks at 100 ticks per second gives 3.0.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The first match wins; "voluntary_ctxt_switches:" is also inside "nonvoluntary_ctxt_switches:",
// so it finds its own line only because that line comes first in /proc status. strtol skips the
// tab after the colon.
long StatusField(const std::string& status, const std::string& key) {
  const size_t at = status.find(key + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + key.size() + 1, nullptr, 10);
}

}  // namespace

// argv[1] is "--hub-role". The result is 2 for a wrong argument count, 1 when the log cannot be
// opened, and 0 after logging out.
int RunHubRole(int argc, char** argv) {
  // --hub-role DATA_DIR MUSIC JID PASSWORD MAX_STREAMS LOG_FILE
  if (argc != 8) return 2;
  const std::string data_dir = argv[2], music = argv[3], jid = argv[4], password = argv[5];
  const int max_streams = std::atoi(argv[6]);
  FILE* log = std::fopen(argv[7], "w");
  if (log == nullptr) return 1;
  // The sink can be called from several client threads at once; the mutex keeps each line whole,
  // and flattening newlines keeps one entry per line for Timeline::AddFile.
  std::mutex log_mutex;
  talk_base::LogMessage::SetSink(
      [&](talk_base::LoggingSeverity, const std::string& line) {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::string one = line;
        std::replace(one.begin(), one.end(), '\n', ' ');
        // Writes "<ns> <text>", which AddFile splits at the first space.
        std::fprintf(log, "%lld %s\n", static_cast<long long>(MonotonicNs()), one.c_str());
      },
      talk_base::LS_VERBOSE);

  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalContext::SetAppUserDataDir((data_dir + "/").c_str());
  NorvoGlobalSetting* settings = NorvoGlobalContext::Instance();
  settings->accountUserName = jid;
  settings->hubName = "Bench Hub";
  settings->hubId = "0A1B2C3D-0000-4000-8000-00000000BE4C";
  settings->deviceName = "Norvo Bench PC";
  settings->appVersion = "1.2.3";
  settings->publicFolderList->assign({music});
  // atoi gives 0 for an argument that is not a number.
  NorvoGlobalContext::SetMaxConcurrentStreaming(max_streams);

  NorvoNativeClientImplWin hub;
  // Start blocks for the whole session, so it runs on its own thread while this thread waits on
  // standard input.
  std::thread session([&] { hub.Start(jid.c_str(), password.c_str(), 0); });
  // Serves until the benchmark closes our standard input.
  char c;
  // read returns 0 at end of file once the parent closes its write end, and -1 on error; either
  // ends the wait.
  while (read(0, &c, 1) > 0) {
  }
  // LogOut lets Start return so the join can finish; the sink is removed before fclose so no late
  // line reaches a closed FILE.
  hub.LogOut();
  session.join();
  talk_base::LogMessage::SetSink(nullptr, talk_base::LS_NONE);
  std::fclose(log);
  return 0;
}

void Timeline::Add(int64_t ns, const std::string& text) {
  LogLine line{ns, text};
  // upper_bound places a line after others with the same time, so equal stamps keep the order they
  // were added; e.g. 5 added to [3, 5, 7] goes between 5 and 7.
  auto at = std::upper_bound(lines_.begin(), lines_.end(), line,
                             [](const LogLine& a, const LogLine& b) { return a.ns < b.ns; });
  lines_.insert(at, std::move(line));
}

void Timeline::AddFile(const std::string& path, const std::string& prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    // The prefix tags the line's origin, which Find then matches as `side`.
    Add(std::strtoll(line.c_str(), nullptr, 10), prefix + line.substr(space + 1));
  }
}

int64_t Timeline::Find(const std::string& side, const std::string& text, int64_t from_ns,
                       int64_t until_ns) const {
  for (const LogLine& l : lines_) {
    if (l.ns < from_ns) continue;
    // lines_ is sorted, so the scan stops at the first line past until_ns.
    if (l.ns > until_ns) break;
    // rfind(side, 0) == 0 tests that the text starts with side; an empty side matches every line.
    if (l.text.rfind(side, 0) == 0 && l.text.find(text) != std::string::npos) return l.ns;
  }
  return -1;
}

std::vector<LogLine> Timeline::Between(int64_t from_ns, int64_t until_ns) const {
  std::vector<LogLine> out;
  for (const LogLine& l : lines_) {
    // Both bounds are inclusive.
    if (l.ns >= from_ns && l.ns <= until_ns) out.push_back(l);
  }
  return out;
}

ProcessStat ReadProcessStat(pid_t pid) {
  ProcessStat result;
  const std::string base = "/proc/" + std::to_string(pid);
  result.cpu_seconds = StatCpu(ReadFile(base + "/stat"), nullptr);
  DIR* dir = opendir((base + "/task").c_str());
  if (dir == nullptr) return result;
  while (dirent* entry = readdir(dir)) {
    // "." and ".." give 0 from atoi and are skipped.
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    const std::string task = base + "/task/" + entry->d_name;
    ThreadStat t;
    t.cpu_seconds = StatCpu(ReadFile(task + "/stat"), &t.name);
    const std::string status = ReadFile(task + "/status");
    t.voluntary_switches = StatusField(status, "voluntary_ctxt_switches");
    t.involuntary_switches = StatusField(status, "nonvoluntary_ctxt_switches");
    // A thread that exits between readdir and these reads is kept with CPU 0 and switch counts of
    // -1.
    result.threads[tid] = t;
  }
  closedir(dir);
  return result;
}

HubProcess::~HubProcess() { Stop(); }

bool HubProcess::Start(const std::string& self, const std::string& data_dir,
                       const std::string& music, const std::string& jid,
                       const std::string& password, int max_streams) {
  log_file_ = data_dir + "/hub.log";
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const std::string max = std::to_string(max_streams);
  // max was formatted before fork, so the child only calls dup2, close and execl before exec.
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // The pipe's read end becomes the child's standard input.
    dup2(pipe_fds[0], 0);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execl(self.c_str(), self.c_str(), "--hub-role", data_dir.c_str(), music.c_str(), jid.c_str(),
          password.c_str(), max.c_str(), log_file_.c_str(), static_cast<char*>(nullptr));
    // _exit with 127 after a failed exec skips the parent's atexit handlers and destructors in the
    // child.
    _exit(127);
  }
  close(pipe_fds[0]);
  stdin_fd_ = pipe_fds[1];
  // FD_CLOEXEC keeps this write end out of any program the parent execs later; a process holding a
  // copy would keep the hub's input from ever ending.
  fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
  return true;
}

void HubProcess::Stop() {
  // pid_ is -1 before Start and after Stop, so Stop and the destructor can both run without
  // effect.
  if (pid_ <= 0) return;
  close(stdin_fd_);
  stdin_fd_ = -1;
  // A minute to sign out; then it is ended.
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(100 * 1000);
  }
  // After the timeout, SIGKILL and then a blocking waitpid reap the child.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace bench_stream
