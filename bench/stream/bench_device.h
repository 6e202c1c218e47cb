// A device of the streaming benchmark: the core client in the device role, signed in on a thread
// of its own, recording with their times the events a phone's player waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/NorvoNativeClientImplWin.h"

class NorvoCoreClient;

namespace bench_stream {

using Clock = std::chrono::steady_clock;

// Everything one transfer (a song or the database file) went through, as the device saw it.
struct Transfer {
  std::string sid;
  Clock::time_point requested, offered, first_byte, last_byte, ended;
  uint64_t bytes = 0;
  uint64_t frames = 0;
  int end_state = 0;        // the session's completion state; 0 while it runs
  bool well_formed = true;  // the song's framing, as far as it was read
  bool released = false;    // the hub's release notification arrived
};

class BenchDevice : public NorvoNativeClientImplWin {
 public:
  // Signs in as `jid`/`resource` with a password and returns once signed in (or failed).
  BenchDevice(const std::string& jid, const std::string& password, const std::string& resource,
              const std::string& folder);
  ~BenchDevice() override;

  bool signed_in();
  // Waits until the hub's presence arrived; false after `limit`.
  bool WaitForHub(std::chrono::seconds limit);
  const std::string& hub() const { return hub_; }

  // Asks for the song (music sessions) and waits for its end: the whole song, or only its first
  // audio byte when `first_byte_only` (the device then cuts the connection, as a player that is
  // skipped to another song does). False when nothing moved for `idle` seconds.
  bool Play(const std::string& uri, bool first_byte_only, Transfer* out,
            std::chrono::seconds idle = std::chrono::seconds(60));
  // Asks for "sync-cache" and waits until the database file is stored.
  bool Sync(Transfer* out, std::chrono::seconds idle = std::chrono::seconds(60));
  // Waits for the release notification of the last play.
  bool WaitForRelease(std::chrono::seconds limit);

  // Events of the core client (client thread).
  void OnClientStateChanged(norvo::_ClientEvent event, norvo::_ClientState state) override;
  void OnRosterStatusUpdate(const buzz::Status& status) override;
  void OnNHubResultMessageReceived(const buzz::Jid& from, const std::string& message) override;
  void OnNHubGetMessageReceived(const buzz::Jid& from, const std::string& message) override;
  void OnFileShareStateChanged(const std::string& remote_jid, const std::string& sid,
                               int state) override;

 private:
  class Sink;
  friend class Sink;
  bool WaitForEnd(std::chrono::seconds idle, std::unique_lock<std::mutex>& lock);
  void OnBytes(size_t n, uint64_t frames, bool well_formed);

  std::string folder_;
  std::unique_ptr<NorvoCoreClient> client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool login_done_ = false, login_ok_ = false;
  std::string hub_;
  bool music_ = true;
  bool first_byte_only_ = false;
  Transfer current_;
  Clock::time_point last_event_;
  std::string error_;
};

}  // namespace bench_stream
