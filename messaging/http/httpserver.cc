/*
 * Serves HTTP over streams handed in one at a time. HandleConnection wraps each stream in a
 * Connection kept in connections_ under a rising id. The Connection reads a request head, drops
 * the request body, raises SignalHttpRequest and waits until Respond, reached through the server
 * with the transaction, writes the head and the response document in chunks. Finish then raises
 * SignalHttpRequestComplete and closes or reads the next request. A closed Connection stays in the
 * map until Reap moves it into closed_, and is destroyed one Reap later, so it is not freed while
 * its own callbacks run.
 */
#include "messaging/http/httpserver.h"

#include <cassert>
#include <cerrno>
#include <optional>
#include <utility>

#include "messaging/base/logging.h"

namespace talk_base {

namespace {

constexpr size_t kChunk = 16 * 1024;
// The first piece of a body is small: a song's first audio reaches the player before a whole
// chunk has been transcoded.
constexpr size_t kFirstPiece = 4 * 1024;
// Sizes at or above this are what a stream of unknown length reports.
constexpr size_t kUnknownLength = 0xFFFFFFFFu;

}  // namespace

// One connection's request and response cycle, driven by events from its stream and from the
// response document: it moves from reading the head, through reading the body and waiting for
// Respond, to sending, then back to reading the head or to closed.
class HttpServer::Connection : public sigslot::has_slots<> {
 public:
  Connection(HttpServer* server, int id, std::unique_ptr<StreamInterface> stream)
      : server_(server), id_(id), stream_(std::move(stream)) {
    stream_->SignalEvent.connect(this, &Connection::OnStreamEvent);
  }
  ~Connection() override {
    if (transaction_ && transaction_->response.document) {
      transaction_->response.document->SignalEvent.disconnect(this);
    }
  }

  int id() const { return id_; }
  bool closed() const { return state_ == kClosed; }
  HttpServerTransaction* transaction() const { return transaction_.get(); }

  // Reads what the stream already holds (a stream may have data before its first event).
  void Start() { DoRead(); }

  void Respond() {
    // Ignored unless a request is waiting, as after the connection closed or on a second call.
    if (state_ != kWaitingResponse) return;
    HttpResponseData& response = transaction_->response;
    const bool head_only = transaction_->request.verb == "HEAD";
    response.version_minor = 1;
    std::optional<int64_t> length = 0;
    if (response.document) {
      size_t size = 0;
      // The size comes from GetAvailable, else GetSize: a 5000-byte document gives
      // "Content-Length: 5000", while an unknown size, or one at or above kUnknownLength, sends
      // "-1" and the body runs until the document ends; no document gives 0.
      if ((response.document->GetAvailable(&size) || response.document->GetSize(&size)) &&
          size < kUnknownLength) {
        length = static_cast<int64_t>(size);
      } else {
        length.reset();
      }
    }
    response.headers.Set("Content-Length",
                         length ? std::to_string(*length) : std::to_string(kHttpLengthUntilEnd));
    // A body without a length can end only by closing, so keep-alive needs a known length and the
    // request's consent; otherwise "Connection: close" goes out.
    keep_alive_ = length.has_value() &&
                  HttpKeepAlive(transaction_->request.version_minor, transaction_->request.headers);
    if (!keep_alive_) response.headers.Set("Connection", "close");
    out_ = BuildHttpResponseHead(response);
    // For HEAD the head still announces the length, but nothing follows: send_left_ is 0 and the
    // document is dropped.
    send_left_ = head_only ? std::optional<int64_t>(0) : length;
    body_ended_ = false;
    body_started_ = false;
    if (head_only) response.document.reset();
    if (response.document) {
      response.document->SignalEvent.connect(this, &Connection::OnDocumentEvent);
    }
    state_ = kSending;
    DoWrite();
  }

  // Ends the connection; `error` 0 for a clean end.
  void Close(int error) {
    if (state_ == kClosed) return;
    // Taken before the state changes: a request cut off while waiting or sending is reported
    // complete with the error, or with EPIPE when the error is 0.
    const bool had_request = state_ == kWaitingResponse || state_ == kSending;
    state_ = kClosed;
    stream_->SignalEvent.disconnect(this);
    stream_->Close();
    if (had_request && transaction_) {
      server_->SignalHttpRequestComplete(server_, transaction_.get(), error != 0 ? error : EPIPE);
    }
    transaction_.reset();
    // stream_ is still owned here, so the pointer the receivers get stays valid while the
    // Connection lives.
    server_->SignalConnectionClosed(server_, error, stream_.get());
  }

 private:
  enum State { kReadingHead, kReadingBody, kWaitingResponse, kSending, kClosed };

  HttpDocument* Document() { return transaction_ ? &transaction_->response.document : nullptr; }

  void OnStreamEvent(StreamInterface* /*stream*/, int events, int error) {
    if (events & SE_CLOSE) {
      Close(error != 0 ? error : ECONNRESET);
      return;
    }
    if ((events & SE_WRITE) && state_ == kSending) DoWrite();
    if ((events & SE_READ) && (state_ == kReadingHead || state_ == kReadingBody)) DoRead();
  }

  void OnDocumentEvent(StreamInterface* /*stream*/, int events, int /*error*/) {
    // The document's SE_CLOSE also resumes writing, so DoWrite reads its end of stream.
    if ((events & (SE_READ | SE_CLOSE)) && state_ == kSending) DoWrite();
  }

  void DoRead() {
    char buffer[kChunk];
    while (state_ == kReadingHead || state_ == kReadingBody) {
      size_t n = 0;
      int error = 0;
      const StreamResult result = stream_->Read(buffer, sizeof(buffer), &n, &error);
      if (result == SR_BLOCK) return;
      if (result != SR_SUCCESS) {
        // The peer ended the connection; between requests that is the normal end.
        const bool clean = result == SR_EOS && in_.empty() && state_ == kReadingHead;
        Close(clean ? 0 : (error != 0 ? error : EPIPE));
        return;
      }
      in_.append(buffer, n);
      // ProcessInput may move the state out of reading (a complete request, an error reply), which
      // ends the loop.
      ProcessInput();
    }
  }

  void ProcessInput() {
    if (state_ == kReadingHead) {
      // A fresh transaction for each attempt, kept only once the head and length pass, so an
      // incomplete head is parsed again from the start of in_ after the next read.
      auto transaction = std::make_unique<HttpServerTransaction>(id_);
      size_t used = 0;
      const HttpParse parse = ParseHttpRequestHead(in_, &transaction->request, &used);
      if (parse == HttpParse::kIncomplete) return;
      if (parse != HttpParse::kOk) {
        LOG(LS_WARNING) << "HttpServer - connection " << id_ << ": "
                        << (parse == HttpParse::kTooLarge ? "request head too large"
                                                          : "malformed request head");
        SendError(HC_BAD_REQUEST);
        return;
      }
      in_.erase(0, used);
      std::optional<int64_t> length;
      // A request body must have a known length: Transfer-Encoding and "-1" are answered with 400.
      if (!HttpContentLength(transaction->request.headers, &length) ||
          transaction->request.headers.Has("Transfer-Encoding") ||
          (length && *length == kHttpLengthUntilEnd)) {
        LOG(LS_WARNING) << "HttpServer - connection " << id_ << ": unusable request body length";
        SendError(HC_BAD_REQUEST);
        return;
      }
      if (length && *length > static_cast<int64_t>(kHttpMaxRequestBody)) {
        SendError(HC_REQUEST_TOO_LARGE);
        return;
      }
      body_left_ = length ? static_cast<size_t>(*length) : 0;
      transaction_ = std::move(transaction);
      state_ = kReadingBody;
    }
    if (state_ == kReadingBody) {
      // Request body bytes are consumed and dropped: with Content-Length 10 and 4 bytes buffered,
      // 6 remain and the next read goes on.
      const size_t take = std::min(body_left_, in_.size());
      in_.erase(0, take);
      body_left_ -= take;
      if (body_left_ > 0) return;
      state_ = kWaitingResponse;
      // The state changes first, so a receiver may call Respond before the signal returns.
      server_->SignalHttpRequest(server_, transaction_.get());
    }
  }

  // Answers with an error status and closes; no transaction is involved.
  void SendError(int code) {
    // With no transaction, Close and Finish report no request for this reply, and keep_alive_
    // false closes the connection once the head is out.
    transaction_.reset();
    HttpResponseData response;
    response.set_error(code);
    response.headers.Set("Content-Length", "0");
    response.headers.Set("Connection", "close");
    out_ = BuildHttpResponseHead(response);
    send_left_ = 0;
    keep_alive_ = false;
    state_ = kSending;
    DoWrite();
  }

  // Whether the body has nothing more to give.
  bool BodyDone() {
    HttpDocument* doc = Document();
    // Done when the document ended, its announced length has been taken, or there is no document
    // (none given, or dropped for HEAD).
    return body_ended_ || (send_left_ && *send_left_ == 0) || doc == nullptr || !*doc;
  }

  void DoWrite() {
    char buffer[kChunk];
    while (state_ == kSending) {
      // What goes out is topped up from the document before it is written, so that the head
      // leaves together with the first piece of the body: a small write on its own makes the
      // pseudo-TCP peer hold the next one until its delayed acknowledgement (Nagle).
      if (out_.size() < kChunk && !BodyDone()) {
        // For example, a 200-byte head asks on the first pass for min(16184, 4096) = 4096 bytes,
        // or only 1000 with send_left_ 1000; later passes fill out_ up to kChunk.
        size_t want = kChunk - out_.size();
        if (!body_started_) want = std::min(want, kFirstPiece);
        if (send_left_) want = static_cast<size_t>(std::min<int64_t>(*send_left_, want));
        size_t n = 0;
        int error = 0;
        const StreamResult result = (*Document())->Read(buffer, want, &n, &error);
        // A blocked document with output pending still lets out_ be written below.
        if (result == SR_BLOCK) {
          if (out_.empty()) return;  // the document's SE_READ continues
        } else if (result == SR_EOS && !send_left_) {
          body_ended_ = true;
        } else if (result != SR_SUCCESS) {
          LOG(LS_WARNING) << "HttpServer - connection " << id_ << ": document ended early";
          Close(error != 0 ? error : EIO);
          return;
        } else {
          body_started_ = true;
          out_.append(buffer, n);
          if (send_left_) *send_left_ -= static_cast<int64_t>(n);
        }
      }
      if (out_.empty()) {
        if (BodyDone()) {
          Finish();
          return;
        }
        continue;
      }
      size_t written = 0;
      int error = 0;
      const StreamResult result = stream_->Write(out_.data(), out_.size(), &written, &error);
      if (result == SR_BLOCK) return;  // SE_WRITE continues
      if (result != SR_SUCCESS) {
        Close(error != 0 ? error : EPIPE);
        return;
      }
      out_.erase(0, written);
    }
  }

  // The response is out: the request completes, then the connection ends or takes the next one.
  // The receivers may close the connection, but must not delete the server.
  void Finish() {
    // The transaction is moved out before the signal, so a receiver that closes the connection
    // does not get it reported a second time.
    std::unique_ptr<HttpServerTransaction> done = std::move(transaction_);
    if (done && done->response.document) done->response.document->SignalEvent.disconnect(this);
    state_ = kReadingHead;  // no request is open any more: Close reports none
    if (done) server_->SignalHttpRequestComplete(server_, done.get(), 0);
    if (state_ == kClosed) return;
    if (!keep_alive_) {
      Close(0);
      return;
    }
    // Bytes of a pipelined request already in in_ are parsed before more is read from the stream.
    ProcessInput();
    if (state_ == kReadingHead || state_ == kReadingBody) DoRead();
  }

  HttpServer* server_;
  int id_;
  std::unique_ptr<StreamInterface> stream_;
  State state_ = kReadingHead;
  std::string in_;
  size_t body_left_ = 0;
  std::unique_ptr<HttpServerTransaction> transaction_;
  std::string out_;
  std::optional<int64_t> send_left_;  // nullopt: until the document ends
  bool body_ended_ = false;           // the document reported its end
  bool body_started_ = false;         // a piece of the document was taken
  bool keep_alive_ = false;
};

HttpServer::HttpServer() : owner_(std::this_thread::get_id()) {}

// Receivers are detached before the connections and their streams are destroyed.
HttpServer::~HttpServer() {
  SignalHttpRequest.disconnect_all();
  SignalHttpRequestComplete.disconnect_all();
  SignalConnectionClosed.disconnect_all();
  connections_.clear();
  closed_.clear();
}

void HttpServer::CheckThread() const { assert(std::this_thread::get_id() == owner_); }

int HttpServer::HandleConnection(std::unique_ptr<StreamInterface> stream) {
  CheckThread();
  // Reaping here frees connections that closed during earlier calls; one closed by Start below
  // stays until a later call, and its id is still returned.
  Reap();
  const int id = next_id_++;
  auto connection = std::make_unique<Connection>(this, id, std::move(stream));
  Connection* raw = connection.get();
  connections_.emplace(id, std::move(connection));
  raw->Start();
  return id;
}

void HttpServer::Respond(HttpServerTransaction* transaction) {
  CheckThread();
  // Linear search by transaction pointer; a closed connection never matches, so a transaction
  // whose connection has closed is only logged.
  for (auto& [id, connection] : connections_) {
    if (!connection->closed() && connection->transaction() == transaction) {
      connection->Respond();
      return;
    }
  }
  LOG(LS_WARNING) << "HttpServer::Respond - the transaction's connection has gone";
}

void HttpServer::CloseConnection(int connection_id) {
  CheckThread();
  if (Connection* c = Find(connection_id)) c->Close(ECONNABORTED);
}

void HttpServer::CloseAll() {
  CheckThread();
  // Close marks an entry closed without erasing it, so the loop's iterators stay valid.
  for (auto& [id, connection] : connections_) connection->Close(ECONNABORTED);
}

size_t HttpServer::connection_count() const {
  size_t n = 0;
  for (const auto& [id, connection] : connections_) n += connection->closed() ? 0 : 1;
  return n;
}

HttpServer::Connection* HttpServer::Find(int connection_id) const {
  auto it = connections_.find(connection_id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void HttpServer::Reap() {
  // The batch moved here last time is destroyed first; connections found closed now stay in
  // closed_ until the next call.
  closed_.clear();
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->second->closed()) {
      closed_.push_back(std::move(it->second));
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace talk_base
