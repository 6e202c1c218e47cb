/*
 * Keeps one running copy per user and executable name. A starting copy scans /proc for other
 * processes of the same user running an executable of the same name; if it finds any, it asks them
 * over a Unix stream socket in the runtime folder to show their window, sending "show\n" and
 * expecting "shown\n" back. If no copy answers, InstanceListener binds that socket itself, and
 * Serve starts a thread that accepts connections one at a time and runs the show callback for
 * requests from the same user. Bind must come before Serve. Stop, which the destructor also runs,
 * wakes the thread through a pipe, joins it and removes the socket file only while it is still the
 * one this listener created.
 */
#include "platform/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "messaging/base/logging.h"
#include "platform/autostart.h"
#include "platform/xdg_dirs.h"

namespace platform {

namespace {

// Both messages are whole lines, and ReadLine stops at the first newline, so a reply is compared
// as one complete string.
constexpr char kShowRequest[] = "show\n";
constexpr char kShownReply[] = "shown\n";
// A peer that connects and then says nothing must not hold the listener up.
constexpr int kRequestTimeoutMs = 1000;

// Fails for an empty path or for one that does not fit in sun_path together with its terminating
// NUL; with Linux's 108-byte sun_path, a 107-character path fits and a 108-character one does not.
bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected, non-blocking local socket; -1 when nobody listens.
int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  if (!FillAddress(path, &addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // The errno from connect is kept across close so that callers see why the connection failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Reads until a newline, `max` bytes or the deadline; "" on time-out or error.
std::string ReadLine(int fd, size_t max, int timeout_ms) {
  // Each pass waits in poll only for the time left before the deadline, so a peer that sends one
  // byte at a time still ends at timeout_ms. A time-out discards any partial data, while a closed
  // connection (recv returning 0) returns what was read, possibly without a newline.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (line.size() < max && (line.empty() || line.back() != '\n')) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return std::string();
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::string();
    char buf[64];
    // Never asks for more than max minus what is already held, so the line stays within max bytes;
    // for the reply check max is sizeof(kShownReply) = 7, so a longer line cannot equal "shown\n".
    ssize_t n = recv(fd, buf, std::min(sizeof(buf), max - line.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line;
}

// Sends the NUL-terminated text and resumes after partial sends. MSG_NOSIGNAL makes a closed peer
// an error instead of SIGPIPE, and a full socket buffer is waited on for up to kRequestTimeoutMs
// per attempt.
bool SendAll(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = send(fd, text, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, kRequestTimeoutMs) <= 0) return false;
        continue;
      }
      return false;
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Signal 0 only checks that the process exists; EPERM means it exists but cannot be signalled, so
// it still counts as alive.
bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

// Only the last path component is compared, so copies started from different folders still match.
// Returns "" when the link cannot be read, for example because the process has already exited.
std::string ExecutableName(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  // A copy whose file was replaced (a new build) is still the same program.
  std::string path = StripDeletedSuffix(std::string(buf, static_cast<size_t>(n)));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CurrentExecutableName() { return ExecutableName(getpid()); }

std::vector<pid_t> FindOtherProcessesNamed(const std::string& name) {
  std::vector<pid_t> found;
  if (name.empty()) return found;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return found;
  const pid_t self = getpid();
  const uid_t uid = getuid();
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // The end-pointer check rejects non-numeric entries such as "self" or "123abc".
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    struct stat st {};
    std::string proc_dir = std::string("/proc/") + entry->d_name;
    // The owner of /proc/PID is the process's user, so processes of other users are skipped.
    if (stat(proc_dir.c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (ExecutableName(static_cast<pid_t>(pid)) == name) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return found;
}

std::string InstanceSocketPath(const std::string& exe_name) {
  std::string runtime = RuntimeDir();
  if (runtime.empty() || exe_name.empty()) return std::string();
  std::string path = runtime + "/" + exe_name + ".socket";
  sockaddr_un addr{};
  // Returns "" when the joined path would not fit in a socket address, so no caller binds or
  // connects to a truncated name.
  return FillAddress(path, &addr) ? path : std::string();
}

// True only when the peer replies exactly "shown\n" within timeout_ms; false at once when nobody
// listens.
bool AskInstanceToShow(const std::string& socket_path, int timeout_ms) {
  int fd = ConnectTo(socket_path);
  if (fd < 0) return false;
  bool shown =
      SendAll(fd, kShowRequest) && ReadLine(fd, sizeof(kShownReply), timeout_ms) == kShownReply;
  close(fd);
  return shown;
}

InstanceListener::~InstanceListener() { Stop(); }

// On EADDRINUSE a connect probe decides between the outcomes: if the probe connects, a live copy
// holds the socket (kInUse); if it does not, the stale file is unlinked and bind is tried once
// more. The inode recorded at the end lets Stop tell this socket file apart from a later one.
InstanceListener::BindResult InstanceListener::Bind(const std::string& socket_path) {
  Stop();
  sockaddr_un addr{};
  if (!FillAddress(socket_path, &addr)) {
    errno = ENAMETOOLONG;
    return BindResult::kFailed;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return BindResult::kFailed;
  auto try_bind = [&]() { return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0; };
  if (!try_bind()) {
    if (errno != EADDRINUSE) {
      int saved = errno;
      close(fd);
      errno = saved;
      return BindResult::kFailed;
    }
    int probe = ConnectTo(socket_path);
    if (probe >= 0) {
      close(probe);
      close(fd);
      return BindResult::kInUse;
    }
    // Nobody listens: the file is what a copy that was killed left behind.
    unlink(socket_path.c_str());
    if (!try_bind()) {
      int saved = errno;
      close(fd);
      errno = saved;
      return BindResult::kFailed;
    }
  }
  struct stat st {};
  // A failure after bind unlinks the file that was just created, so a failed Bind leaves no stale
  // socket behind.
  if (listen(fd, 8) != 0 || stat(socket_path.c_str(), &st) != 0 || pipe2(stop_pipe_, O_CLOEXEC)) {
    int saved = errno;
    close(fd);
    unlink(socket_path.c_str());
    stop_pipe_[0] = stop_pipe_[1] = -1;
    errno = saved;
    return BindResult::kFailed;
  }
  listen_fd_ = fd;
  path_ = socket_path;
  inode_ = st.st_ino;
  return BindResult::kBound;
}

// Returns false when the listener is not bound or is already serving; on_show later runs on the
// listener's thread, not the caller's.
bool InstanceListener::Serve(std::function<void()> on_show) {
  if (listen_fd_ < 0 || thread_.joinable()) return false;
  on_show_ = std::move(on_show);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void InstanceListener::Stop() {
  if (thread_.joinable()) {
    char byte = 1;
    // The single byte wakes the poll in Loop; the write is retried only when a signal interrupts
    // it.
    while (write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    // The thread is joined before the pipe and listening socket are closed, so Loop never polls
    // closed descriptors.
    thread_.join();
  }
  for (int& fd : stop_pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    // Only our own socket file goes; a later copy may already have put its own there.
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) unlink(path_.c_str());
  }
}

// Connections are handled one after another on this thread, so a silent peer can delay the next
// one by up to kRequestTimeoutMs.
void InstanceListener::Loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      LOG_ERRNO(LS_ERROR) << "platform::InstanceListener::Loop - poll failed";
      return;
    }
    // Any event on the stop pipe ends the loop, including an error or hang-up as well as readable
    // data.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) continue;
    Answer(conn);
    close(conn);
  }
}

// The peer's credentials are checked before anything is read. The probe that Bind sends connects
// and closes without writing, so it reads "" and is ignored. served_ is counted before the reply
// is sent, whether or not the send succeeds.
void InstanceListener::Answer(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
    LOG(LS_WARNING) << "platform::InstanceListener::Answer - request from another user ignored";
    return;
  }
  std::string request = ReadLine(fd, 64, kRequestTimeoutMs);
  if (request != kShowRequest) return;  // a probe, or noise
  LOG(LS_INFO) << "platform::InstanceListener::Answer - another copy (pid " << cred.pid
               << ") asks to show the window";
  if (on_show_) on_show_();
  ++served_;
  SendAll(fd, kShownReply);
}

// Returns true when another copy showed its window, meaning the caller should exit; false means
// this copy goes on, possibly with listener bound. Asking is retried every 100 ms until wait_ms
// passes or all found processes are gone. A refused connection returns quickly, but a copy that
// accepts and stays silent costs up to 1000 ms per attempt.
bool CheckAndShowIfRunning(const std::string& exe_name, const std::string& socket_path,
                           InstanceListener* listener, int wait_ms) {
  std::vector<pid_t> others = FindOtherProcessesNamed(exe_name);
  if (!others.empty()) {
    LOG(LS_INFO) << "platform::CheckAndShowIfRunning - " << others.size()
                 << " other process(es) named " << exe_name << ", first pid " << others.front();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (true) {
      if (AskInstanceToShow(socket_path, kRequestTimeoutMs)) {
        LOG(LS_INFO) << "platform::CheckAndShowIfRunning - the running copy shows its window";
        return true;
      }
      bool any_alive = false;
      // Once one process is alive, || skips checking the rest.
      for (pid_t pid : others) any_alive = any_alive || ProcessAlive(pid);
      if (!any_alive || std::chrono::steady_clock::now() >= deadline) break;
      // It may still be starting, before its socket is up.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    LOG(LS_WARNING) << "platform::CheckAndShowIfRunning - no copy answers at \"" << socket_path
                    << "\" (another session's, or one that hangs); starting normally";
  }
  if (listener == nullptr || socket_path.empty()) {
    if (socket_path.empty()) {
      LOG(LS_WARNING) << "platform::CheckAndShowIfRunning - no runtime folder, a later copy "
                         "cannot reach this one";
    }
    return false;
  }
  switch (listener->Bind(socket_path)) {
    case InstanceListener::BindResult::kBound:
      return false;
    // Here another copy bound the socket between the /proc scan and this Bind.
    case InstanceListener::BindResult::kInUse:
      // A copy started at the same moment won the socket.
      if (AskInstanceToShow(socket_path, kRequestTimeoutMs)) return true;
      LOG(LS_WARNING) << "platform::CheckAndShowIfRunning - the copy at \"" << socket_path
                      << "\" does not answer";
      return false;
    case InstanceListener::BindResult::kFailed:
      break;
  }
  LOG_ERRNO(LS_WARNING) << "platform::CheckAndShowIfRunning - cannot listen at \"" << socket_path
                        << "\"";
  return false;
}

}  // namespace platform
