// Whatever the request head parser accepts lies within the head limit, and builds back into a
// head that parses to the same request; lengths and escapes never fail in another way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "messaging/http/httpcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  talk_base::HttpRequestData request;
  size_t used = 0;
  const talk_base::HttpParse parse = talk_base::ParseHttpRequestHead(input, &request, &used);
  if (parse != talk_base::HttpParse::kOk) return 0;
  if (used == 0 || used > size || used > talk_base::kHttpMaxHeadSize) std::abort();

  const std::string rebuilt = talk_base::BuildHttpRequestHead(request);
  talk_base::HttpRequestData again;
  size_t used_again = 0;
  if (talk_base::ParseHttpRequestHead(rebuilt, &again, &used_again) != talk_base::HttpParse::kOk ||
      used_again != rebuilt.size() || again.verb != request.verb || again.path != request.path ||
      again.version_minor != request.version_minor || !(again.headers == request.headers)) {
    std::abort();
  }
  std::optional<int64_t> length;
  if (talk_base::HttpContentLength(request.headers, &length) && length && *length < -1) {
    std::abort();
  }
  std::string decoded;
  if (talk_base::UrlDecode(request.path, &decoded) &&
      talk_base::UrlEncode(decoded).size() < decoded.size()) {
    std::abort();
  }
  return 0;
}
