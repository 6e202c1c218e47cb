/*
 * Polls network liveness on a worker thread and tells the UI when the connection drops or comes
 * back. The owner and each worker share a Shared block holding the timing, the check, the monitor
 * state and the UI pointer. Each Start..Stop span gets its own Run, with the stop flag, a
 * condition variable and the notifying flag. Loop waits, checks, logs and calls Tick, which moves
 * the state from Online or SignedIn to Offline, or from Offline to Online, under the run's mutex
 * and then notifies the UI outside it. ForceOffline and WaitForSignOut only overwrite the state,
 * and the next Tick acts on it.
 */
#include "client/NorvoConnectionMonitorThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "client/NorvoUI.h"
#include "messaging/base/logging.h"
#include "platform/network.h"

// What a run and its owner share; kept alive by the run's thread as long as it needs it.
struct NorvoConnectionMonitorThread::Shared {
  Timing timing;
  NetworkCheck check;
  // Written by both the owner and the worker without the run mutex, so it has to be atomic.
  std::atomic<int> state{NorvoNetworkMonitorState_Offline};
  // Loaded by the worker just before a notification and cleared by the destructor.
  std::atomic<NorvoUI*> ui{nullptr};
};

// One Start..Stop span of the worker.
struct NorvoConnectionMonitorThread::Run {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  bool notifying = false;  // the worker waits inside a notification

  // Waits `ms` or until stopped; true when stopped.
  bool WaitStopped(int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate makes a stop that was set before the wait began end it at once, and it guards
    // against spurious wake-ups.
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop; });
  }
};

namespace {

bool IsAlive(const NorvoConnectionMonitorThread::NetworkCheck& check, int* flags_out) {
  // An empty check counts as offline.
  const int flags = check ? check() : 0;
  *flags_out = flags;
  return flags != 0;
}

void LogFlags(int flags) {
  if (flags == 0) {
    LOG(LS_INFO) << "NorvoConnectionMonitorThread - Offline";
    return;
  }
  if (flags & NORVO_NETWORK_ALIVE_LAN) {
    LOG(LS_INFO) << "NorvoConnectionMonitorThread - Online:NETWORK_ALIVE_LAN";
  }
  if (flags & NORVO_NETWORK_ALIVE_WAN) {
    LOG(LS_INFO) << "NorvoConnectionMonitorThread - Online:NETWORK_ALIVE_WAN";
  }
  if (flags & NORVO_NETWORK_ALIVE_AOL) {
    LOG(LS_INFO) << "NorvoConnectionMonitorThread - Online:NETWORK_ALIVE_AOL";
  }
}

}  // namespace

int NorvoConnectionMonitorThread::SystemNetworkFlags() {
  int flags = 0;
  // A live network that reports no flags is given NORVO_NETWORK_ALIVE_LAN, so IsAlive, which tests
  // flags != 0, still treats it as alive.
  return platform::IsNetworkAlive(&flags) ? (flags ? flags : NORVO_NETWORK_ALIVE_LAN) : 0;
}

NorvoConnectionMonitorThread::NorvoConnectionMonitorThread()
    : NorvoConnectionMonitorThread(Timing(), &NorvoConnectionMonitorThread::SystemNetworkFlags) {}

NorvoConnectionMonitorThread::NorvoConnectionMonitorThread(const Timing& timing, NetworkCheck check)
    : shared_(std::make_shared<Shared>()) {
  shared_->timing = timing;
  shared_->check = std::move(check);
  LOG(LS_INFO) << "NorvoConnectionMonitorThread constructor called.";
  LOG(LS_INFO) << "NorvoConnectionMonitorThread - Instance created.";
}

NorvoConnectionMonitorThread::~NorvoConnectionMonitorThread() {
  LOG(LS_INFO) << "NorvoConnectionMonitorThread::De-constructor called, stop now";
  Stop();
  shared_->ui.store(nullptr);
}

void NorvoConnectionMonitorThread::SetUI(NorvoUI* ui) { shared_->ui.store(ui); }

int NorvoConnectionMonitorThread::state() const { return shared_->state.load(); }

void NorvoConnectionMonitorThread::Start(NorvoNetworkMonitorState initial_state) {
  // A second Start while a run exists is ignored, keeping the first worker and its state.
  if (run_) {
    LOG(LS_WARNING) << "NorvoConnectionMonitorThread::Start - Already started";
    return;
  }
  // The state is set before the thread starts, so the first Tick sees the caller's initial state.
  shared_->state.store(initial_state);
  run_ = std::make_shared<Run>();
  // The worker gets its own shared_ptr copies, so Shared and Run stay alive even after it is
  // detached and the owner is gone.
  worker_ = std::thread(&NorvoConnectionMonitorThread::Loop, shared_, run_);
}

void NorvoConnectionMonitorThread::Stop() {
  LOG(LS_INFO) << "NorvoConnectionMonitorThread::Stop";
  if (!run_) return;
  LOG(LS_INFO) << "NorvoConnectionMonitorThread::Already started, stop it now";
  bool notifying = false;
  {
    std::lock_guard<std::mutex> lock(run_->mutex);
    run_->stop = true;
    // Read under the same lock the worker sets it under, so Stop knows whether the worker is
    // inside OnUserEvent at this moment.
    notifying = run_->notifying;
  }
  run_->cv.notify_all();
  // A thread cannot join itself, so a Stop running on the worker's own thread also detaches.
  if (notifying || worker_.get_id() == std::this_thread::get_id()) {
    // Stopped from inside the notification: the worker may be waiting for this very thread.
    // It sees the stop when the notification returns and ends, holding what it still needs.
    worker_.detach();
  } else {
    worker_.join();
  }
  // Dropping run_ lets a later Start create a fresh Run, while a detached worker keeps its own
  // copy.
  run_.reset();
}

void NorvoConnectionMonitorThread::ForceOffline() {
  LOG(LS_INFO) << "NorvoConnectionMonitorThread:ForceOffline";
  // This takes no lock and sends no notification; the next Tick reads Offline and reports
  // BackOnLine once the check succeeds.
  shared_->state.store(NorvoNetworkMonitorState_Offline);
}

void NorvoConnectionMonitorThread::WaitForSignOut() {
  LOG(LS_INFO) << "NorvoConnectionMonitorThread:WaitForSignOut";
  // Tick ignores network changes in this state until another call replaces it.
  shared_->state.store(NorvoNetworkMonitorState_WaitingForSignOut);
}

bool NorvoConnectionMonitorThread::CheckConnection() {
  int flags = 0;
  const bool alive = IsAlive(shared_->check, &flags);
  LogFlags(flags);
  return alive;
}

void NorvoConnectionMonitorThread::Loop(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run) {
  // The first check is delayed by first_check_ms and, like every wait here, ends early on Stop.
  if (run->WaitStopped(shared->timing.first_check_ms)) return;
  for (;;) {
    int flags = 0;
    const bool alive = IsAlive(shared->check, &flags);
    LogFlags(flags);
    Tick(shared.get(), run.get(), alive);
    if (run->WaitStopped(shared->timing.check_period_ms)) return;
  }
}

void NorvoConnectionMonitorThread::Tick(Shared* shared, Run* run, bool alive) {
  LOG(LS_INFO) << "NorvoConnectionMonitorThread:OnMessage";
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    // Checked under the lock so that a Stop that has already run causes no state change.
    if (run->stop) return;
    const int state = shared->state.load();
    switch (state) {
      case NorvoNetworkMonitorState_Online:
      case NorvoNetworkMonitorState_SignedIn:
        LOG(LS_INFO) << "NorvoConnectionMonitorThread:OnMessage - Current state: "
                        "NorvoNetworkMonitorState_Online";
        if (!alive) {
          // Worked case: in state SignedIn, a check that returns 0 gives Offline and
          // FailedWithAutoReconnect, and the next Tick with a live network gives Online and
          // BackOnLine.
          shared->state.store(NorvoNetworkMonitorState_Offline);
          LOG(LS_INFO) << "NorvoConnectionMonitorThread:OnMessage - Network disconnected";
          code = NorvoEvent_Connection_FailedWithAutoReconnect;
        }
        break;
      case NorvoNetworkMonitorState_Offline:
        LOG(LS_INFO) << "NorvoConnectionMonitorThread:OnMessage - Current state: "
                        "NorvoNetworkMonitorState_Offline";
        if (alive) {
          // The state reads Online before the pause, even if a Stop during the pause means no
          // event is sent.
          shared->state.store(NorvoNetworkMonitorState_Online);
          LOG(LS_INFO)
              << "NorvoConnectionMonitorThread:OnMessage - NorvoNetworkMonitorState_Offline: "
                 "back online, sleep 3 sec before notify";
          code = NorvoEvent_Client_BackOnLine;
        } else {
          LOG(LS_INFO) << "NorvoConnectionMonitorThread:OnMessage - Still offline, do nothing";
        }
        break;
      case NorvoNetworkMonitorState_WaitingForSignOut:
        LOG(LS_INFO) << "NorvoConnectionMonitorThread:OnMessage - Current state: "
                        "NorvoNetworkMonitorState_WaitingForSignOut";
        break;
      case 4:
        LOG(LS_INFO) << "NorvoConnectionMonitorThread:OnMessage - Current state: " << state;
        break;
      default:
        LOG(LS_INFO) << "NorvoConnectionMonitorThread:OnMessage - Current state: "
                        "NorvoNetworkMonitorState_Stopped";
        break;
    }
  }
  if (code == 0) return;
  // Only the back-online event waits back_online_pause_ms before notifying, and Stop cuts that
  // pause short.
  if (code == NorvoEvent_Client_BackOnLine &&
      run->WaitStopped(shared->timing.back_online_pause_ms)) {
    return;
  }
  NorvoUI* ui = nullptr;
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    // Stop may have arrived during the pause or between the two locks, so it is checked again
    // before notifying.
    if (run->stop) return;
    run->notifying = true;
    ui = shared->ui.load();
  }
  // The callback runs without the lock, so OnUserEvent may call Stop, which then finds notifying
  // set.
  if (ui) ui->OnUserEvent(code);
  std::lock_guard<std::mutex> lock(run->mutex);
  // Cleared under the lock so that a Stop arriving after the callback returns joins the worker
  // normally.
  run->notifying = false;
}
