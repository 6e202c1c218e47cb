// HTTP/1.1 messages: headers, request and response values, and the pure functions that parse
// and build their heads. No stream, no socket: the server and client (httpserver.h,
// httpclient.h) feed these with the bytes of a connection.
//
//   HttpRequestData req;
//   size_t used = 0;
//   switch (ParseHttpRequestHead(bytes, &req, &used)) {
//     case HttpParse::kIncomplete: ...  // wait for more bytes
//     case HttpParse::kOk: ...          // req filled, the body starts at bytes[used]
//     default: ...                      // answer 400 and close
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/base/stream.h"

namespace talk_base {

// A head (request or status line and headers) longer than this is refused.
constexpr size_t kHttpMaxHeadSize = 16 * 1024;

// Content-Length value that announces a body running until the stream ends (a length of
// 4294967295 written as a signed 32-bit number, as devices expect it).
constexpr int64_t kHttpLengthUntilEnd = -1;

enum HttpStatus {
  HC_OK = 200,
  HC_BAD_REQUEST = 400,
  HC_NOT_FOUND = 404,
  HC_REQUEST_TOO_LARGE = 413,
  HC_INTERNAL_SERVER_ERROR = 500,
  HC_NOT_IMPLEMENTED = 501,
  HC_SERVICE_UNAVAILABLE = 503,
};

// The reason phrase of a status code ("OK", "Not Found", ...); "Unknown" for others.
const char* HttpStatusText(int code);

// Headers in the order given; names compare without regard to case.
class HttpHeaders {
 public:
  // Replaces every header of that name by one.
  void Set(const std::string& name, const std::string& value);
  void Add(const std::string& name, const std::string& value);
  void Remove(const std::string& name);
  // The first value of that name.
  std::optional<std::string> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& all() const { return headers_; }
  void Clear() { headers_.clear(); }
  bool operator==(const HttpHeaders& other) const { return headers_ == other.headers_; }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
};

// The body: a stream read from (when sending) or written to (when receiving); may be null.
using HttpDocument = std::unique_ptr<StreamInterface>;

struct HttpRequestData {
  std::string verb = "GET";
  std::string path = "/";
  int version_minor = 1;  // HTTP/1.x
  HttpHeaders headers;
  HttpDocument document;

  void Clear();
};

struct HttpResponseData {
  int scode = HC_INTERNAL_SERVER_ERROR;
  std::string message;  // the reason phrase; HttpStatusText(scode) when empty
  int version_minor = 1;
  HttpHeaders headers;
  HttpDocument document;

  // 200 with the content type and the body (Content-Length is set when the head is built).
  void set_success(const std::string& content_type, HttpDocument body);
  // An error status with an empty body.
  void set_error(int code);
  void Clear();
};

enum class HttpParse { kIncomplete, kOk, kMalformed, kTooLarge };

// Parses the head at the start of `data` (up to and including the empty line). On kOk fills
// `out` (its document untouched) and sets `*consumed` to the head's length. kTooLarge when no
// complete head lies within kHttpMaxHeadSize bytes; kMalformed for anything that is not an
// HTTP/1.0 or 1.1 head (bad request line, header without a colon or with a bare CR, control
// characters, obsolete line folding).
HttpParse ParseHttpRequestHead(std::string_view data, HttpRequestData* out, size_t* consumed);
HttpParse ParseHttpResponseHead(std::string_view data, HttpResponseData* out, size_t* consumed);

// The head texts, ending in the empty line. Headers are written as given.
std::string BuildHttpRequestHead(const HttpRequestData& request);
std::string BuildHttpResponseHead(const HttpResponseData& response);

// The body length the headers announce: nullopt when there is no Content-Length header,
// kHttpLengthUntilEnd for "-1", the length otherwise. False when the header is not a
// number, is negative other than -1, or appears twice with different values.
bool HttpContentLength(const HttpHeaders& headers, std::optional<int64_t>* length);

// Whether the connection stays open after this message (HTTP/1.1 unless "Connection: close",
// HTTP/1.0 only with "Connection: keep-alive").
bool HttpKeepAlive(int version_minor, const HttpHeaders& headers);

// Percent-encoding of a path component (unreserved characters stay) and its decoding; decoding
// fails on a bad escape and leaves "+" alone.
std::string UrlEncode(std::string_view text);
bool UrlDecode(std::string_view text, std::string* out);

}  // namespace talk_base
