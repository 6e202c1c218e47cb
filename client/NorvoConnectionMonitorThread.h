// The network monitor: polls whether the machine has a network and tells the window when the
// network goes away (302) and when it comes back (103). It belongs to the window and outlives
// sign-ins; the window turns its events into a sign-out and a new sign-in.
//
// The window may stop, restart or delete the monitor from inside the monitor's own notification
// (its handler runs while the monitor's thread waits for it): a run stopped that way ends by
// itself as soon as the notification returns, and raises nothing more.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "client-core/NorvoNativeInterface.h"

class NorvoUI;

// Bits of a network check's answer; 0 means no network.
enum NorvoNetworkAliveFlags {
  NORVO_NETWORK_ALIVE_LAN = 1,
  NORVO_NETWORK_ALIVE_WAN = 2,
  NORVO_NETWORK_ALIVE_AOL = 4,
};

class NorvoConnectionMonitorThread {
 public:
  struct Timing {
    int first_check_ms = 2500;
    int check_period_ms = 5000;
    int back_online_pause_ms = 3000;
  };
  // Returns NorvoNetworkAliveFlags bits, 0 when there is no network.
  using NetworkCheck = std::function<int()>;

  // The system's check (platform::IsNetworkAlive): a non-loopback interface that is up and
  // running with an IPv4 or IPv6 address counts as a LAN connection.
  static int SystemNetworkFlags();

  NorvoConnectionMonitorThread();
  // For tests: other delays and another network check.
  NorvoConnectionMonitorThread(const Timing& timing, NetworkCheck check);
  ~NorvoConnectionMonitorThread();
  NorvoConnectionMonitorThread(const NorvoConnectionMonitorThread&) = delete;
  NorvoConnectionMonitorThread& operator=(const NorvoConnectionMonitorThread&) = delete;

  // The window that receives the events; set before Start.
  void SetUI(NorvoUI* ui);

  // Start, Stop, ForceOffline and WaitForSignOut belong to the owner's thread.
  void Start(NorvoNetworkMonitorState initial_state);
  void Stop();
  void ForceOffline();
  void WaitForSignOut();
  bool CheckConnection();

  int state() const;

 private:
  struct Shared;
  struct Run;
  static void Loop(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run);
  static void Tick(Shared* shared, Run* run, bool alive);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Run> run_;
  std::thread worker_;
};
