/*
 * Runs one HTTP exchange at a time over a stream borrowed from a StreamPool. start() reads the
 * whole request document into out_ behind the head, takes a connected stream and subscribes to its
 * events. DoWrite drains out_, then DoRead appends to in_, and ProcessInput parses the head and
 * passes the body into the response document. Complete is the single exit: it returns the stream
 * to the pool, closed unless the connection sits at a clean message boundary, and raises the
 * signal last.
 */
#include "messaging/http/httpclient.h"

#include <algorithm>
#include <cassert>

#include "messaging/base/logging.h"

namespace talk_base {

namespace {
constexpr size_t kChunk = 16 * 1024;
}  // namespace

HttpClient::HttpClient(const std::string& agent, StreamPool* pool)
    : agent_(agent), pool_(pool), owner_(std::this_thread::get_id()) {}

HttpClient::~HttpClient() {
  SignalHttpClientComplete.disconnect_all();
  reset();
}

void HttpClient::CheckThread() const { assert(std::this_thread::get_id() == owner_); }

void HttpClient::start() {
  CheckThread();
  if (stream_ != nullptr) reset();
  // Bumped before anything can complete, so an OnStreamEvent call in progress sees a new value
  // once a completion handler has started another request.
  ++generation_;
  in_.clear();
  out_.clear();
  response_.scode = HC_INTERNAL_SERVER_ERROR;
  response_.message.clear();
  response_.headers.Clear();

  // The request body, read whole (requests carry small bodies or none).
  std::string body;
  if (request_.document) {
    char buffer[kChunk];
    for (;;) {
      size_t n = 0;
      const StreamResult result = request_.document->Read(buffer, sizeof(buffer), &n, nullptr);
      if (result == SR_SUCCESS) {
        body.append(buffer, n);
      } else if (result == SR_EOS) {
        break;
      } else {
        Complete(HE_STREAM);
        return;
      }
    }
  }
  request_.headers.Set("Host", server_);
  if (!agent_.empty()) request_.headers.Set("User-Agent", agent_);
  // Set replaces a length the caller put there; a POST or PUT without a document still sends
  // "Content-Length: 0".
  if (request_.document || request_.verb == "POST" || request_.verb == "PUT") {
    request_.headers.Set("Content-Length", std::to_string(body.size()));
  }
  out_ = BuildHttpRequestHead(request_) + body;

  int error = 0;
  stream_ = pool_->RequestConnectedStream(server_, &error);
  if (stream_ == nullptr) {
    LOG(LS_WARNING) << "HttpClient::start - no connection to " << server_ << ": " << error;
    Complete(HE_CONNECT_FAILED);
    return;
  }
  stream_->SignalEvent.connect(this, &HttpClient::OnStreamEvent);
  state_ = kSending;
  DoWrite();
}

void HttpClient::reset() {
  CheckThread();
  state_ = kIdle;
  if (stream_ == nullptr) return;
  StreamInterface* stream = stream_;
  stream_ = nullptr;
  stream->SignalEvent.disconnect(this);
  stream->Close();  // a response cut short leaves the connection unusable
  pool_->ReturnConnectedStream(stream);
}

void HttpClient::OnStreamEvent(StreamInterface* /*stream*/, int events, int /*error*/) {
  // A completion may start the next request from its handler: the rest of this event belongs to
  // the request it arrived for only.
  const uint64_t request = generation_;
  if (events & SE_CLOSE) {
    // What the stream still holds is read first: a body until the end may end exactly here.
    if (state_ == kReadingHead || state_ == kReadingBody) DoRead();
    // Reached when the close was not the end of a body without a length (DoRead then completes
    // with HE_NONE) and no new request has begun; a close while sending or mid-head gives
    // HE_DISCONNECTED.
    if (request == generation_ && state_ != kIdle) Complete(HE_DISCONNECTED);
    return;
  }
  if ((events & SE_WRITE) && state_ == kSending) DoWrite();
  // DoWrite can complete the request and a handler can start another, whose reads must wait for
  // its own events.
  if (request != generation_) return;
  if ((events & SE_READ) && (state_ == kReadingHead || state_ == kReadingBody)) DoRead();
}

void HttpClient::DoWrite() {
  while (state_ == kSending && !out_.empty()) {
    size_t written = 0;
    const StreamResult result = stream_->Write(out_.data(), out_.size(), &written, nullptr);
    if (result == SR_BLOCK) return;
    if (result != SR_SUCCESS) {
      Complete(HE_DISCONNECTED);
      return;
    }
    out_.erase(0, written);
  }
  if (state_ == kSending) {
    state_ = kReadingHead;
    DoRead();
  }
}

void HttpClient::DoRead() {
  char buffer[kChunk];
  while (state_ == kReadingHead || state_ == kReadingBody) {
    size_t n = 0;
    const StreamResult result = stream_->Read(buffer, sizeof(buffer), &n, nullptr);
    if (result == SR_BLOCK) return;
    // Only a body without a known length ends cleanly at end of stream; keep_alive_ is cleared so
    // Complete closes the connection. An end during the head, or before body_left_ reaches zero,
    // falls through to HE_DISCONNECTED.
    if (result == SR_EOS && state_ == kReadingBody && !body_left_) {
      keep_alive_ = false;
      Complete(HE_NONE);  // the body ran until the end of the stream
      return;
    }
    if (result != SR_SUCCESS) {
      Complete(HE_DISCONNECTED);
      return;
    }
    in_.append(buffer, n);
    // False means Complete already ran, and stream_ may now belong to a request started by the
    // handler.
    if (!ProcessInput()) return;
  }
}

bool HttpClient::ProcessInput() {
  if (state_ == kReadingHead) {
    size_t used = 0;
    const HttpParse parse = ParseHttpResponseHead(in_, &response_, &used);
    if (parse == HttpParse::kIncomplete) return true;
    if (parse != HttpParse::kOk) {
      LOG(LS_WARNING) << "HttpClient - unusable response head from " << server_;
      Complete(HE_PROTOCOL);
      return false;
    }
    in_.erase(0, used);
    std::optional<int64_t> length;
    // Chunked bodies are not spoken here: no peer of this program sends them.
    if (!HttpContentLength(response_.headers, &length) ||
        response_.headers.Has("Transfer-Encoding")) {
      Complete(HE_PROTOCOL);
      return false;
    }
    const bool no_body = request_.verb == "HEAD" || response_.scode == 204 ||
                         response_.scode == 304 || response_.scode < 200;
    if (no_body) {
      body_left_ = 0;
    } else if (length && *length != kHttpLengthUntilEnd) {
      body_left_ = *length;
    } else {
      body_left_.reset();
    }
    // A body that runs until the end uses up the connection, so only a known length may keep it
    // open.
    keep_alive_ =
        body_left_.has_value() && HttpKeepAlive(response_.version_minor, response_.headers);
    LOG(LS_INFO) << "HttpClient - response " << response_.scode << " from " << server_;
    state_ = kReadingBody;
  }
  if (state_ == kReadingBody) {
    size_t take = in_.size();
    // For example, with 3000 bytes buffered and body_left_ 1000, take is 1000 and 2000 bytes stay
    // in in_, which makes Complete close the stream.
    if (body_left_) take = static_cast<size_t>(std::min<int64_t>(*body_left_, take));
    if (take > 0 && response_.document) {
      size_t written = 0;
      if (response_.document->WriteAll(in_.data(), take, &written, nullptr) != SR_SUCCESS) {
        Complete(HE_STREAM);
        return false;
      }
    }
    in_.erase(0, take);
    if (body_left_) {
      *body_left_ -= static_cast<int64_t>(take);
      if (*body_left_ == 0) {
        Complete(HE_NONE);
        return false;
      }
    }
  }
  return true;
}

void HttpClient::Complete(int error) {
  // The state goes idle and in_ is emptied before the signal, so a handler may call start() again
  // from inside it.
  state_ = kIdle;
  if (stream_ != nullptr) {
    StreamInterface* stream = stream_;
    stream_ = nullptr;
    stream->SignalEvent.disconnect(this);
    // Only a connection at a clean message boundary is kept for the next request.
    if (error != HE_NONE || !keep_alive_ || !in_.empty()) stream->Close();
    pool_->ReturnConnectedStream(stream);
  }
  in_.clear();
  SignalHttpClientComplete(this, error);
}

}  // namespace talk_base
