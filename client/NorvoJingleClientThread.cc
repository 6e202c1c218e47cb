/*
 * Runs one sign-in session on its own thread and passes the session's events to the window. The
 * constructor creates the native interface and connects its four signals to the On handlers, which
 * forward to ui_ when a window is set. Start launches Thread and blocks on run_cv_ until
 * ThreadStarted has set started_. Thread then runs the interface's blocking Start with the stored
 * account, deletes the interface under interface_mutex_, and finally reports
 * NorvoEvent_Client_Destroyed. Host commands take interface_mutex_, so each one either reaches a
 * live interface or does nothing once the body has deleted it.
 */
#include "client/NorvoJingleClientThread.h"

#include "client-core/NorvoLogger.h"
#include "client/NorvoUI.h"
#include "messaging/base/logging.h"

namespace {

// Keeps at most chars bytes of text, and a null pointer gives an empty string; for example, a
// 70-character user name with chars 63 keeps its first 63 characters.
std::string CutText(const char* text, size_t chars) {
  if (!text) return std::string();
  std::string s(text);
  if (s.size() > chars) s.resize(chars);
  return s;
}

}  // namespace

NorvoJingleClientThread::NorvoJingleClientThread()
    : interface_(norvo::NorvoNativeInterface::CreateInstance(nullptr)) {
  LOG(LS_INFO) << "NorvoJingleClientThread constructor called.";
  // When CreateInstance yields null, no signals are connected, every host command sees a null
  // interface_, and Thread skips Start and goes straight to the destroyed event.
  if (interface_) {
    interface_->SignalNorvoEvent.connect(this, &NorvoJingleClientThread::OnUserEvent);
    interface_->SignalRemoteDeviceActivity.connect(
        this, &NorvoJingleClientThread::OnRemoteDeviceActivity);
    interface_->SignalRosterVCardReceived.connect(this,
                                                  &NorvoJingleClientThread::OnRosterVCardReceived);
    interface_->SignalRosterSubscriptionMsg.connect(
        this, &NorvoJingleClientThread::OnRosterSubscriptionMsgReceived);
  }
  LOG(LS_INFO) << "NorvoJingleClientThread - Instance created.";
}

NorvoJingleClientThread::~NorvoJingleClientThread() {
  // in_last_call_ is read under run_mutex_ because Thread sets it on its own thread just before
  // the last callback.
  bool in_last_call = false;
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    in_last_call = in_last_call_;
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id() || in_last_call) {
      // Deleted from inside the body's last callback (on the body's thread, or on a window
      // thread that the callback is waiting for): the body touches nothing of this object after
      // that call, so it may end on its own.
      thread_.detach();
    } else {
      // Joining makes the body's last reads of this object, the copy of ui_ and the flag stores,
      // finish before the members are destroyed.
      thread_.join();
    }
  }
  // A session that ran to its end has already cleared interface_ in Thread, so this deletes the
  // interface of an object that was never started.
  std::lock_guard<std::mutex> lock(interface_mutex_);
  if (interface_) {
    LOG(LS_INFO) << "NorvoJingleClientThread:Deleting client tester...";
    interface_.reset();
    LOG(LS_INFO) << "NorvoJingleClientThread:Client tester deleted.";
  }
  ui_ = nullptr;
}

void NorvoJingleClientThread::SetAccount(const char* userName, const char* pwd,
                                         const int auth_type) {
  // The texts are copied into members that Thread reads when it starts the session, so the account
  // must be set before Start.
  user_name_ = CutText(userName, kUserNameChars);
  credential_ = CutText(pwd, kCredentialChars);
  auth_type_ = auth_type;
}

bool NorvoJingleClientThread::Start() {
  std::unique_lock<std::mutex> lock(run_mutex_);
  // started_ is never cleared, so an object whose session has finished refuses a second Start just
  // as a running one does.
  if (started_ || thread_.joinable()) {
    LOG(LS_WARNING) << "NorvoJingleClientThread::Start - Already started, not started again";
    return false;
  }
  thread_ = std::thread(&NorvoJingleClientThread::Thread, this);
  // The predicate covers spurious wakeups; when Start returns, ThreadStarted has already set
  // running_.
  run_cv_.wait(lock, [this] { return started_; });
  return true;
}

bool NorvoJingleClientThread::IsRunning() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  return running_;
}

void NorvoJingleClientThread::Join() {
  // Join is skipped on the body's own thread, where a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void NorvoJingleClientThread::ThreadStarted() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  started_ = true;
  running_ = true;
  run_cv_.notify_all();
}

void NorvoJingleClientThread::Thread() {
  LOG(LS_INFO) << "NorvoJingleClientThread::Thread - Call ThreadStarted()";
  ThreadStarted();
  LOG(LS_INFO) << "NorvoJingleClientThread - Thread() started";

  // The pointer is taken under the lock and used without it, so host commands can take
  // interface_mutex_ while Start blocks for the whole session.
  norvo::NorvoNativeInterface* iface = nullptr;
  {
    std::lock_guard<std::mutex> lock(interface_mutex_);
    iface = interface_.get();
  }
  // Only this thread deletes the interface, so it stays valid for the whole session.
  if (iface) iface->Start(user_name_.c_str(), credential_.c_str(), auth_type_);

  LOG(LS_INFO) << "NorvoJingleClientThread::Thread - in method Thread(): jingle client command "
                  "loop exited, thread finished";
  {
    std::lock_guard<std::mutex> lock(interface_mutex_);
    LOG(LS_INFO) << "NorvoJingleClientThread::Thread - Deleting client tester...";
    interface_.reset();
    LOG(LS_INFO) << "NorvoJingleClientThread::Thread - Client tester deleted.";
  }
  LOG(LS_INFO) << "NorvoJingleClientThread:Notify UI layer that the client tester instance has "
                  "been finalized.";
  // Last: the window may delete this object from its handler, so nothing of it is read after
  // the flag is set.
  NorvoUI* ui = ui_;
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    running_ = false;
    in_last_call_ = true;
  }
  if (ui) ui->OnUserEvent(NorvoEvent_Client_Destroyed);
}

int NorvoJingleClientThread::LogOut() {
  std::lock_guard<std::mutex> lock(interface_mutex_);
  if (!interface_) {
    LOG(LS_WARNING) << "NorvoJingleClientThread::LogOut - No session";
    return -1;
  }
  return interface_->LogOut();
}

void NorvoJingleClientThread::AcceptFileShare(const std::string& share_id,
                                              const std::string& target_folder,
                                              const std::string& target_file_name) {
  std::lock_guard<std::mutex> lock(interface_mutex_);
  if (interface_) interface_->AcceptFileShare(share_id, target_folder, target_file_name);
}

void NorvoJingleClientThread::DeclineFileShare(const std::string& share_id) {
  std::lock_guard<std::mutex> lock(interface_mutex_);
  if (interface_) interface_->DeclineFileShare(share_id);
}

void NorvoJingleClientThread::CancelFileShare(const std::string& share_id) {
  std::lock_guard<std::mutex> lock(interface_mutex_);
  if (interface_) interface_->CancelFileShare(share_id);
}

norvo::_ClientState NorvoJingleClientThread::GetClientState() {
  std::lock_guard<std::mutex> lock(interface_mutex_);
  // With no interface, either never created or deleted at the end of the session, the state reads
  // as offline.
  return interface_ ? interface_->GetClientState() : norvo::CLIENT_STATE_OFFLINE;
}

// Each event is logged through NorvoCommon::LogNorvoEvent before it is forwarded; when no window
// is set, the event is dropped.
void NorvoJingleClientThread::OnUserEvent(NorvoEvent code) {
  NorvoLogger::Debug(
      "NorvoJingleClientThread::OnUserEvent - Received an event: %d, forward event to UI layer",
      static_cast<int>(code));
  NorvoCommon::LogNorvoEvent(code);
  if (ui_) ui_->OnUserEvent(code);
}

void NorvoJingleClientThread::OnRemoteDeviceActivity(_NorvoStreamingDevice* d) {
  NorvoLogger::Debug("NorvoJingleClientThread::OnRemoteDeviceActivity");
  if (ui_) ui_->OnRemoteDeviceActivity(d);
}

void NorvoJingleClientThread::OnRosterVCardReceived(const std::string& jid, const std::string& fn,
                                                    const std::string& img) {
  NorvoLogger::Debug("NorvoJingleClientThread::OnRosterVCardReceived");
  if (ui_) ui_->OnRosterVCardReceived(jid, fn, img);
}

void NorvoJingleClientThread::OnRosterSubscriptionMsgReceived(_NorvoRosterSubscriptionMsg* m) {
  if (ui_) ui_->OnRosterSubscriptionMsgReceived(m);
}

void NorvoJingleClientThread::TestSendFile() {
  std::lock_guard<std::mutex> lock(interface_mutex_);
  if (interface_) interface_->TestSendFile();
}
