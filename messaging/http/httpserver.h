// An HTTP/1.1 server over streams handed to it one per connection (a pseudo-TCP channel, a
// socket, an in-memory pipe): it reads each request head, asks its owner for the response through
// SignalHttpRequest, and sends the response once the owner calls Respond (at once or later).
//
//   server.SignalHttpRequest.connect(this, &Session::OnHttpRequest);
//   server.HandleConnection(std::move(stream));
//   void Session::OnHttpRequest(HttpServer* server, HttpServerTransaction* t) {
//     t->response.set_success("application/octet-stream", std::move(body));
//     server->Respond(t);
//   }
//
// The Content-Length of a response comes from its document's available size; a document that
// cannot tell it, or tells 4294967295 or more, is announced with "Content-Length: -1" and its
// body runs until the document ends, after which the connection closes. A request head over
// kHttpMaxHeadSize or malformed is answered 400 and the connection closed; request bodies are
// read and dropped (up to kHttpMaxRequestBody bytes, 413 beyond). Belongs to the thread that
// created it; the streams must raise their events on that thread.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/base/stream.h"
#include "messaging/http/httpcommon.h"
#include "messaging/sigslot/sigslot.h"

namespace talk_base {

constexpr size_t kHttpMaxRequestBody = 64 * 1024;

class HttpServer;

class HttpServerTransaction {
 public:
  explicit HttpServerTransaction(int connection_id) : connection_id_(connection_id) {}
  int connection_id() const { return connection_id_; }

  HttpRequestData request;
  HttpResponseData response;

 private:
  int connection_id_;
};

class HttpServer : public sigslot::has_slots<> {
 public:
  HttpServer();
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Serves `stream` as a new connection; returns its id (1, 2, ...).
  int HandleConnection(std::unique_ptr<StreamInterface> stream);
  // Sends the transaction's response. A transaction whose connection has gone is ignored.
  void Respond(HttpServerTransaction* transaction);
  // Closes a connection (its request, if any, completes with an error).
  void CloseConnection(int connection_id);
  void CloseAll();
  // Connections still open.
  size_t connection_count() const;

  // A request head arrived; the receiver fills transaction->response and calls Respond.
  sigslot::signal2<HttpServer*, HttpServerTransaction*> SignalHttpRequest;
  // The response was sent (error 0) or could not be (error != 0); the transaction is freed
  // after this signal.
  sigslot::signal3<HttpServer*, HttpServerTransaction*, int> SignalHttpRequestComplete;
  // (server, error, stream): a connection closed, 0 for a clean end. The stream is closed and
  // disposed of by the server later, never during this call.
  sigslot::signal3<HttpServer*, int, StreamInterface*> SignalConnectionClosed;

 private:
  class Connection;
  friend class Connection;

  Connection* Find(int connection_id) const;
  // Frees the connections that closed; only called where none of them is on the call stack.
  void Reap();
  void CheckThread() const;

  std::map<int, std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> closed_;
  int next_id_ = 1;
  std::thread::id owner_;
};

}  // namespace talk_base
