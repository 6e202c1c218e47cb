/*
 * Runs one blocking HTTP(S) exchange per Perform call on a libcurl easy handle that each
 * WebExchange creates once and resets before every request. Perform builds the header list, sets
 * fixed transport rules (no redirects, http and https only, peer and host verification, 20 s to
 * connect), then streams the body through Write, which stops the transfer once the caller's byte
 * limit would be passed. An extra CA file is appended to the first readable system bundle and
 * handed to libcurl as an uncopied blob.
 */
#include "platform/web_exchange.h"

#include <curl/curl.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "messaging/base/logging.h"

namespace platform {

namespace {

// The system's bundle, for the case where an extra CA joins it.
constexpr const char* kSystemBundles[] = {"/etc/ssl/certs/ca-certificates.crt",
                                          "/etc/pki/tls/certs/ca-bundle.crt"};

void GlobalInit() {
  static std::once_flag once;
  // curl_global_init must run once per process, before any handle exists, whichever instance is
  // built first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends rather than replaces, so the system bundle and the extra CA file build up in one string.
bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out += s.str();
  return true;
}

struct Sink {
  std::string* body;
  size_t limit;
  bool too_long = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // The body may reach the limit exactly but never pass it: with a limit of 65536, 65000 bytes
  // held and a 1000-byte chunk, 66000 > 65536 stops the transfer.
  if (sink->body->size() + n > sink->limit) {
    sink->too_long = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body->append(data, n);
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct WebExchange::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

WebExchange::WebExchange() : handle_(std::make_unique<Handle>()) {
  GlobalInit();
  handle_->curl = curl_easy_init();
}

WebExchange::~WebExchange() = default;

WebResponse WebExchange::Perform(const WebRequest& request) {
  WebResponse response;
  CURL* curl = handle_->curl;
  if (curl == nullptr) {
    response.error = "session cannot be created";
    return response;
  }
  // Drops every option from the previous call, including pointers to that call's sink, headers and
  // blob.
  curl_easy_reset(curl);
  // Zeroed so that the check after the transfer can tell whether libcurl wrote a message.
  char error_text[CURL_ERROR_SIZE] = {0};
  Sink sink{&response.body, request.max_response_bytes};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& h : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (next == nullptr) {
      response.error = "request cannot be opened";
      return response;
    }
    // curl_slist_append returns the same head when extending a list; releasing first keeps reset
    // from freeing the list just extended.
    headers.release();
    headers.reset(next);
  }

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeout_seconds);
  if (!request.user_agent.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  std::string bundle;
  if (!request.extra_ca_file.empty()) {
    for (const char* system : kSystemBundles) {
      if (ReadFile(system, &bundle)) break;
    }
    // Keeps the last certificate of the system bundle and the first of the extra file on separate
    // lines.
    bundle += "\n";
    if (!ReadFile(request.extra_ca_file, &bundle)) {
      LOG(LS_WARNING) << "platform::WebExchange - extra CA file cannot be read: "
                      << request.extra_ca_file;
    }
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }

  const CURLcode rc = curl_easy_perform(curl);
  // Checked before rc, which is then only the generic write error; the partial body is dropped.
  if (sink.too_long) {
    response.too_long = true;
    response.error = "response is too long";
    response.body.clear();
    return response;
  }
  if (rc != CURLE_OK) {
    response.error = error_text[0] ? error_text : curl_easy_strerror(rc);
    response.body.clear();
    return response;
  }
  // Any HTTP status, 404 included, counts as completed; callers judge the status themselves.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.completed = true;
  return response;
}

}  // namespace platform
