// One HTTP(S) exchange with libcurl: a request goes out, the whole answer comes back, or the
// exchange fails. TLS peers are always verified (the system's trust store, plus an optional extra
// CA file for private deployments and tests). Answers longer than the caller's limit end the
// exchange as a failure rather than being cut.
//
//   platform::WebExchange web;
//   platform::WebRequest req{.method = "POST", .url = token_url, .body = form};
//   req.headers.push_back("Content-Type: application/x-www-form-urlencoded");
//   platform::WebResponse res = web.Perform(req);
//   if (res.completed) Parse(res.body);
//
// A WebExchange is used by one thread at a time; it blocks that thread for the whole exchange.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct WebRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent with POST
  std::string user_agent;
  size_t max_response_bytes = 64 * 1024;
  std::string extra_ca_file;  // PEM; trusted besides the system's store
  long timeout_seconds = 60;
};

struct WebResponse {
  bool completed = false;  // request sent and a whole answer (within the limit) received
  long status = 0;         // HTTP status when completed
  std::string body;
  std::string error;      // why it did not complete
  bool too_long = false;  // the answer exceeded max_response_bytes
};

class WebExchange {
 public:
  WebExchange();
  ~WebExchange();
  WebExchange(const WebExchange&) = delete;
  WebExchange& operator=(const WebExchange&) = delete;

  WebResponse Perform(const WebRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace platform
