/*
 * Keeps the signalling-thread side of one pseudo-TCP stream. The transport feeds it through
 * OnOpen, OnData, OnWritten, OnRemoteClosed and OnTransportGone, and the stream's user reads and
 * writes through the StreamInterface methods. Received bytes collect in incoming_ and are taken
 * from read_offset_ on. Written bytes go straight to the transport and count in in_flight_ until
 * OnWritten reports them taken, which bounds writes by NiceTransport::kWindow. A remote end's
 * SE_CLOSE is posted to the thread as a message, not raised directly, once everything received has
 * been read.
 */
#include "messaging/p2p/pseudotcpchannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "messaging/base/logging.h"
#include "messaging/base/thread.h"
#include "messaging/p2p/nicetransport.h"
#include "messaging/p2p/p2ptransport.h"

namespace cricket {

namespace {
// Id of the only message this object posts to itself.
enum : uint32_t { MSG_CLOSE_EVENT = 1 };
}  // namespace

PseudoTcpChannel::PseudoTcpChannel(P2PTransport* transport, const std::string& name)
    : thread_(talk_base::Thread::Current()), transport_(transport), name_(name) {}

// Close runs first so the transport still gets ChannelShutdown, and Clear drops a queued close
// event before this object is gone.
PseudoTcpChannel::~PseudoTcpChannel() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  Close();
  thread_->Clear(this);
  if (transport_ != nullptr) transport_->OnChannelGone(this);
}

talk_base::StreamState PseudoTcpChannel::GetState() const {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // A remote end with bytes still unread stays SS_OPEN; it turns SS_CLOSED once Read has emptied
  // the buffer.
  if (closed_ || (remote_closed_ && read_offset_ == incoming_.size())) return talk_base::SS_CLOSED;
  return open_ ? talk_base::SS_OPEN : talk_base::SS_OPENING;
}

talk_base::StreamResult PseudoTcpChannel::Read(void* buffer, size_t buffer_len, size_t* read,
                                               int* error) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (closed_) {
    if (error != nullptr) *error = ENOTCONN;
    return talk_base::SR_ERROR;
  }
  const size_t available = incoming_.size() - read_offset_;
  if (available == 0) {
    // Nothing buffered: block while the peer may still send; after its end, an error of 0 means an
    // orderly end and any other value is passed out through error.
    if (!remote_closed_) return talk_base::SR_BLOCK;
    if (remote_error_ == 0) return talk_base::SR_EOS;
    if (error != nullptr) *error = remote_error_;
    return talk_base::SR_ERROR;
  }
  const size_t n = std::min(available, buffer_len);
  std::memcpy(buffer, incoming_.data() + read_offset_, n);
  read_offset_ += n;
  // Resetting a fully read buffer keeps incoming_ from growing, and it is the moment a pending
  // remote close becomes due.
  if (read_offset_ == incoming_.size()) {
    incoming_.clear();
    read_offset_ = 0;
    RaiseCloseWhenDrained();
  }
  if (read != nullptr) *read = n;
  // For example, reading 100 of 300 buffered bytes reports 100 to the transport.
  if (transport_ != nullptr && !remote_closed_) {
    transport_->ChannelConsumed(name_, n);
  }
  return talk_base::SR_SUCCESS;
}

talk_base::StreamResult PseudoTcpChannel::Write(const void* data, size_t data_len, size_t* written,
                                                int* error) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (closed_ || remote_error_ != 0 || transport_ == nullptr) {
    // ENOTCONN after a local close, the peer's error after a broken connection, EPIPE otherwise.
    if (error != nullptr) *error = closed_ ? ENOTCONN : (remote_error_ ? remote_error_ : EPIPE);
    return talk_base::SR_ERROR;
  }
  // write_blocked_ makes OnWritten raise SE_WRITE once the window has room again.
  if (in_flight_ >= NiceTransport::kWindow) {
    write_blocked_ = true;
    return talk_base::SR_BLOCK;
  }
  // A write larger than the free window is cut to it, and written says how much was taken, so
  // callers loop on the rest.
  const size_t n = std::min(data_len, NiceTransport::kWindow - in_flight_);
  in_flight_ += n;
  transport_->ChannelWrite(name_, std::string(static_cast<const char*>(data), n));
  if (written != nullptr) *written = n;
  return talk_base::SR_SUCCESS;
}

void PseudoTcpChannel::Close() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // Only the first Close sends ChannelShutdown.
  if (closed_) return;
  closed_ = true;
  incoming_.clear();
  read_offset_ = 0;
  if (transport_ != nullptr) transport_->ChannelShutdown(name_);
}

// Unlike Close there is no early return, so ChannelReset is sent even after an earlier Close.
void PseudoTcpChannel::Reset() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  closed_ = true;
  incoming_.clear();
  read_offset_ = 0;
  if (transport_ != nullptr) transport_->ChannelReset(name_);
}

bool PseudoTcpChannel::GetAvailable(size_t* size) const {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (size != nullptr) *size = incoming_.size() - read_offset_;
  return true;
}

void PseudoTcpChannel::OnOpen() {
  if (open_ || closed_) return;
  open_ = true;
  LOG(LS_INFO) << "PseudoTcpChannel - " << name_ << " open";
  SignalEvent(this, talk_base::SE_OPEN | talk_base::SE_WRITE, 0);
}

void PseudoTcpChannel::OnData(std::string data) {
  // Bytes arriving after Close are dropped but still reported consumed.
  if (closed_) {
    if (transport_ != nullptr) transport_->ChannelConsumed(name_, data.size());
    return;
  }
  // SE_READ fires only when the buffer goes from empty to non-empty.
  const bool was_empty = incoming_.size() == read_offset_;
  incoming_ += data;
  if (was_empty) SignalEvent(this, talk_base::SE_READ, 0);
}

void PseudoTcpChannel::OnWritten(size_t count) {
  // Clamped so the unsigned counter cannot wrap when count exceeds in_flight_.
  in_flight_ -= std::min(count, in_flight_);
  if (write_blocked_ && !closed_ && in_flight_ < NiceTransport::kWindow) {
    write_blocked_ = false;
    SignalEvent(this, talk_base::SE_WRITE, 0);
  }
}

void PseudoTcpChannel::OnRemoteClosed(int error) {
  // Only the first remote close counts.
  if (remote_closed_) return;
  remote_closed_ = true;
  remote_error_ = error;
  if (closed_) return;
  // With nothing unread the close is posted now; otherwise SE_READ lets the reader drain first and
  // Read posts it.
  if (incoming_.size() == read_offset_) {
    RaiseCloseWhenDrained();
  } else {
    SignalEvent(this, talk_base::SE_READ, 0);
  }
}

void PseudoTcpChannel::OnTransportGone() {
  transport_ = nullptr;
  // A stream the peer had not ended counts as aborted.
  if (!remote_closed_) OnRemoteClosed(ECONNABORTED);
}

void PseudoTcpChannel::RaiseCloseWhenDrained() {
  // Raised from the loop, never from inside the Read that emptied the buffer.
  if (remote_closed_ && !close_signalled_) {
    close_signalled_ = true;
    thread_->Post(this, MSG_CLOSE_EVENT);
  }
}

void PseudoTcpChannel::OnMessage(talk_base::Message* msg) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // Skips a close posted before the user called Close or Reset.
  if (msg->message_id == MSG_CLOSE_EVENT && !closed_) {
    SignalEvent(this, talk_base::SE_CLOSE, remote_error_);
  }
}

}  // namespace cricket
