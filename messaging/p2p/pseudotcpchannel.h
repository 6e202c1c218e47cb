// A reliable byte stream over one ICE stream of a session, used on the signalling thread. The
// bytes are carried by the worker thread's pseudo-TCP socket; this object only keeps what has
// arrived and what waits to be taken, both bounded by NiceTransport::kWindow, and learns of
// progress by posted messages.
#pragma once

#include <cstddef>
#include <string>

#include "messaging/base/messagequeue.h"
#include "messaging/base/stream.h"
#include "messaging/base/thread.h"
#include "messaging/base/threadchecker.h"

namespace cricket {

class P2PTransport;

class PseudoTcpChannel : public talk_base::StreamInterface, public talk_base::MessageHandler {
 public:
  // Sends the end of the stream (after what was written) and forgets the channel.
  ~PseudoTcpChannel() override;

  const std::string& name() const { return name_; }
  // SS_OPENING until the pseudo-TCP connection is up, SS_CLOSED after Close or when the
  // connection ended and everything received was read.
  talk_base::StreamState GetState() const override;
  // SR_BLOCK while nothing is buffered (SE_READ follows); SR_EOS after the peer's end of stream
  // (error 0), SR_ERROR after a broken connection.
  talk_base::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  // Takes what fits in the window; SR_BLOCK when it is full (SE_WRITE follows). Bytes written
  // before the connection is up wait for it.
  talk_base::StreamResult Write(const void* data, size_t data_len, size_t* written,
                                int* error) override;
  // Orderly end: the peer reads the end of stream once it has everything written before.
  void Close() override;
  // Abortive end: the ICE stream goes at once and the peer sees its connection fail.
  void Reset();
  bool GetAvailable(size_t* size) const override;

  void OnMessage(talk_base::Message* msg) override;

 private:
  friend class P2PTransport;
  PseudoTcpChannel(P2PTransport* transport, const std::string& name);
  // From the transport, on this thread.
  void OnOpen();
  void OnData(std::string data);
  void OnWritten(size_t count);
  void OnRemoteClosed(int error);
  void OnTransportGone();
  void RaiseCloseWhenDrained();

  talk_base::ThreadChecker thread_checker_;
  talk_base::Thread* thread_;  // the signalling thread
  P2PTransport* transport_;
  std::string name_;
  bool open_ = false;
  bool closed_ = false;         // Close or Reset was called
  bool remote_closed_ = false;  // nothing more arrives
  int remote_error_ = 0;
  bool close_signalled_ = false;
  std::string incoming_;
  size_t read_offset_ = 0;
  size_t in_flight_ = 0;  // written, not yet taken by the worker's socket
  bool write_blocked_ = false;
};

}  // namespace cricket
