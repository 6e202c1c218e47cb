/*
 * The device side of the streaming benchmark: a core client signed in on a thread of its own,
 * whose callbacks record under one mutex the hub's presence and each transfer's offer, bytes and
 * end, and wake waiters through one condition variable. Play and Sync reset the current transfer,
 * send a request to the hub and block in WaitForEnd until the session ends, the hub replies with
 * an error, or nothing happens for the idle time. Songs go into Sink, which checks their framing
 * and reports through OnBytes. The constructor returns once sign-in has finished or a minute has
 * passed.
 */
#include "bench/stream/bench_device.h"

#include "client-core/NorvoCoreClient.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/status.h"
#include "messaging/base/stream.h"
#include "messaging/xmpp/jid.h"
#include "streaming/NorvoMediaStream.h"
#include "streaming/NorvoMediaStreamSession.h"
#include "streaming/NorvoMediaStreamSessionClient.h"

namespace bench_stream {

// Takes a song as a player would: checks the framing as the bytes arrive and keeps nothing.
class BenchDevice::Sink : public talk_base::StreamInterface {
 public:
  // Each parsed frame is ignored; only the parser's frame count and verdict reach the device.
  explicit Sink(BenchDevice* device) : device_(device), parser_([](const auto&) {}) {}
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  // Reads fail, because this stream only takes the bytes written to it.
  talk_base::StreamResult Read(void*, size_t, size_t*, int*) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int*) override {
    const bool ok = parser_.Feed(data, len);
    // A malformed chunk is still reported, so the transfer's well_formed turns false before the
    // write fails.
    device_->OnBytes(len, parser_.frames(), ok);
    if (!ok) return talk_base::SR_ERROR;
    if (written) *written = len;
    return talk_base::SR_SUCCESS;
  }
  void Close() override {
    // The final report carries zero bytes and Finish's verdict on the framing at the end; closed_
    // keeps a second Close from reporting again.
    if (!closed_) device_->OnBytes(0, parser_.frames(), parser_.Finish());
    closed_ = true;
  }

 private:
  BenchDevice* device_;
  talk_base::NorvoFrameParser parser_;
  bool closed_ = false;
};

BenchDevice::BenchDevice(const std::string& jid, const std::string& password,
                         const std::string& resource, const std::string& folder)
    : folder_(folder) {
  // The core client takes its role from the settings when it is made.
  NorvoGlobalSetting* settings = NorvoGlobalContext::Instance();
  const NorvoAppRole role = settings->appRole;
  // The role is changed only while the core client is built and is then restored, so the
  // process-wide setting stays as it was.
  settings->appRole = static_cast<NorvoAppRole>(0);
  client_ = std::make_unique<NorvoCoreClient>(this, jid.c_str());
  settings->appRole = role;
  client_->SetResource(resource);
  client_->SetAcceptFolder(folder);
  client_->SetStreamClientSetup([this](cricket::NorvoMediaStreamSessionClient* c) {
    c->set_music_sink([this](const std::string&, const cricket::FileShareManifest::Item&) {
      return std::unique_ptr<talk_base::StreamInterface>(std::make_unique<Sink>(this));
    });
  });
  // login_done_ is set here too, so the constructor's wait also ends when Start returns without
  // LOGIN_OK; signed_in tells the two cases apart.
  thread_ = std::thread([this, jid, password] {
    client_->Start(jid.c_str(), password.c_str(), 0);
    std::lock_guard<std::mutex> lock(mutex_);
    login_done_ = true;
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  // On a timeout the constructor still returns, and signed_in stays false.
  cv_.wait_for(lock, std::chrono::seconds(60), [&] { return login_done_; });
}

BenchDevice::~BenchDevice() {
  client_->LogOut();
  thread_.join();
}

bool BenchDevice::signed_in() {
  std::lock_guard<std::mutex> lock(mutex_);
  return login_ok_;
}

bool BenchDevice::WaitForHub(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return !hub_.empty(); });
}

void BenchDevice::OnClientStateChanged(norvo::_ClientEvent event, norvo::_ClientState state) {
  NorvoNativeClientImplWin::OnClientStateChanged(event, state);
  std::lock_guard<std::mutex> lock(mutex_);
  if (event == norvo::CLIENT_EVENT_LOGIN_OK) {
    login_ok_ = true;
    login_done_ = true;
  }
  cv_.notify_all();
}

void BenchDevice::OnRosterStatusUpdate(const buzz::Status& status) {
  // Only an available device with the nhub capability counts; the last such jid seen becomes hub_.
  if (!status.is_norvo_device() || !status.nhub_capability() || !status.available()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  hub_ = status.jid().Str();
  cv_.notify_all();
}

void BenchDevice::OnNHubResultMessageReceived(const buzz::Jid&, const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_event_ = Clock::now();
  // Any reply without 'reply':'ok' is kept in error_, which makes WaitForEnd return false.
  if (message.find("'reply':'ok'") == std::string::npos) error_ = message;
  cv_.notify_all();
}

void BenchDevice::OnNHubGetMessageReceived(const buzz::Jid& from, const std::string& message) {
  if (message.find("streaming-resource-released") == std::string::npos) {
    NorvoNativeClientImplWin::OnNHubGetMessageReceived(from, message);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The release is matched by the sid appearing in the message text; before an offer, with sid
  // empty, nothing is marked.
  if (!current_.sid.empty() && message.find(current_.sid) != std::string::npos) {
    current_.released = true;
  }
  cv_.notify_all();
}

void BenchDevice::OnFileShareStateChanged(const std::string& remote_jid, const std::string& sid,
                                          int state) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the hub's sessions count, and only the first offer after Play or Sync becomes the current
  // transfer.
  if (remote_jid != hub_) return;
  last_event_ = Clock::now();
  if (state == cricket::FS_OFFER && current_.sid.empty()) {
    current_.sid = sid;
    current_.offered = last_event_;
    // A song is accepted on the next turn, not inside the offer's own state change; the core
    // client accepts a file offer by itself.
    if (music_) {
      // With music_ false, as in Sync, no accept is posted here.
      client_->PostToClientThread([this, sid] { client_->AcceptFileShare(sid, folder_, ""); });
    }
  } else if (sid == current_.sid && cricket::IsCompletionState(state) &&
             state != cricket::FS_RESOURCE_RELEASED && current_.end_state == 0) {
    current_.end_state = state;
    current_.ended = last_event_;
  }
  cv_.notify_all();
}

void BenchDevice::OnBytes(size_t n, uint64_t frames, bool well_formed) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  last_event_ = now;
  // The first nonzero write sets first_byte; with first_byte_only it also posts a cancel of the
  // session to the client thread.
  if (n > 0 && current_.bytes == 0) {
    current_.first_byte = now;
    if (first_byte_only_) {
      const std::string sid = current_.sid;
      client_->PostToClientThread([this, sid] { client_->CancelFileShare(sid); });
    }
  }
  current_.bytes += n;
  current_.last_byte = now;
  current_.frames = frames;
  // Once any report is malformed, well_formed stays false for the rest of the transfer.
  current_.well_formed = current_.well_formed && well_formed;
  cv_.notify_all();
}

bool BenchDevice::WaitForEnd(std::chrono::seconds idle, std::unique_lock<std::mutex>& lock) {
  // The idle time counts from the start of the wait.
  last_event_ = Clock::now();
  for (;;) {
    if (!error_.empty()) return false;
    if (current_.end_state != 0) return true;
    // For example, with idle at 15 s, a first byte at t and no reported cancel, the wait returns
    // true just after t+15 s.
    if (first_byte_only_ && current_.bytes > 0 && Clock::now() - current_.first_byte > idle) {
      return true;  // the cancel has not been reported; the byte is what counted
    }
    // Each event moves last_event_, so the deadline slides; a wakeup, or a timeout after
    // last_event_ has moved, loops again.
    if (cv_.wait_until(lock, last_event_ + idle) == std::cv_status::timeout &&
        Clock::now() >= last_event_ + idle) {
      return false;
    }
  }
}

bool BenchDevice::Play(const std::string& uri, bool first_byte_only, Transfer* out,
                       std::chrono::seconds idle) {
  std::unique_lock<std::mutex> lock(mutex_);
  current_ = Transfer();
  error_.clear();
  music_ = true;
  first_byte_only_ = first_byte_only;
  current_.requested = Clock::now();
  client_->SendNHubMessage(hub_, "get",
                           "{'action':'play','category':'music','control':'start','uri':'" + uri +
                               "','start':'0','need_preview':'0'}");
  const bool ok = WaitForEnd(idle, lock);
  *out = current_;
  if (!ok && !error_.empty()) std::fprintf(stderr, "bench_stream: hub said %s\n", error_.c_str());
  // A first-byte play succeeds on any received byte, while a whole play needs FS_COMPLETE.
  return ok && (first_byte_only ? current_.bytes > 0 : current_.end_state == cricket::FS_COMPLETE);
}

bool BenchDevice::Sync(Transfer* out, std::chrono::seconds idle) {
  std::unique_lock<std::mutex> lock(mutex_);
  current_ = Transfer();
  error_.clear();
  music_ = false;
  first_byte_only_ = false;
  current_.requested = Clock::now();
  client_->SendNHubMessage(hub_, "get", "{'action':'sync-cache'}");
  const bool ok = WaitForEnd(idle, lock);
  *out = current_;
  return ok && current_.end_state == cricket::FS_COMPLETE;
}

bool BenchDevice::WaitForRelease(std::chrono::seconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // released refers only to the transfer started by the last Play or Sync.
  return cv_.wait_for(lock, limit, [&] { return current_.released; });
}

}  // namespace bench_stream
