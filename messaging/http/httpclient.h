// An HTTP/1.1 client: one request at a time over a stream from a StreamPool (a StreamCache keeps
// the connection for the next request when the server keeps it open).
//
//   HttpClient client("agent", &cache);
//   client.set_server("private-1");
//   client.request().path = "/prefix/song.mp3";
//   client.response().document = std::make_unique<StreamCounter>(std::move(file));
//   client.SignalHttpClientComplete.connect(this, &Session::OnHttpClientComplete);
//   client.start();
//
// The response body goes into response().document (dropped when there is none): as many bytes as
// Content-Length says, or, for "-1" or no length, until the stream ends. Belongs to the thread
// that created it; the streams must raise their events on that thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "messaging/http/httpcommon.h"
#include "messaging/http/streampool.h"
#include "messaging/sigslot/sigslot.h"

namespace talk_base {

// Errors given to SignalHttpClientComplete (0 is success, whatever the status code).
enum HttpError {
  HE_NONE = 0,
  HE_CONNECT_FAILED = 1,  // the pool gave no stream
  HE_DISCONNECTED = 2,    // the stream ended before the response did
  HE_PROTOCOL = 3,        // a malformed or too large response head, a bad length
  HE_STREAM = 4,          // the request or response document failed
};

class HttpClient : public sigslot::has_slots<> {
 public:
  HttpClient(const std::string& agent, StreamPool* pool);
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void set_server(const std::string& remote) { server_ = remote; }
  const std::string& server() const { return server_; }
  void set_agent(const std::string& agent) { agent_ = agent; }
  HttpRequestData& request() { return request_; }
  HttpResponseData& response() { return response_; }

  // Sends the request; SignalHttpClientComplete follows (possibly before start returns).
  void start();
  // Abandons a request in progress (no signal) and hands the stream back to the pool.
  void reset();
  bool busy() const { return stream_ != nullptr; }

  // (client, HttpError). The receiver may start the next request from here.
  sigslot::signal2<HttpClient*, int> SignalHttpClientComplete;

 private:
  enum State { kIdle, kSending, kReadingHead, kReadingBody };

  void OnStreamEvent(StreamInterface* stream, int events, int error);
  void DoWrite();
  void DoRead();
  bool ProcessInput();  // false when the exchange ended
  void Complete(int error);
  void CheckThread() const;

  std::string agent_;
  StreamPool* pool_;
  std::string server_;
  HttpRequestData request_;
  HttpResponseData response_;
  StreamInterface* stream_ = nullptr;  // from the pool, handed back when done
  State state_ = kIdle;
  std::string out_;
  std::string in_;
  std::optional<int64_t> body_left_;  // nullopt: until the stream ends
  bool keep_alive_ = false;
  uint64_t generation_ = 0;  // counts the requests started
  std::thread::id owner_;
};

}  // namespace talk_base
