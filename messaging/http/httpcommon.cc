/*
 * Parses and builds HTTP/1.0 and 1.1 heads without touching any stream. Both parsers go through
 * SplitHead, which finds the blank line and splits the head into its first line and header lines,
 * and then through ParseHeaders, which checks each name and value. They write into `out` only
 * after every check has passed, so a failed parse leaves it as it was. HttpHeaders keeps its pairs
 * in a vector in insertion order, with names looked up without regard to case. The other functions
 * read the body length and the keep-alive rule from headers and percent-encode path text.
 */
#include "messaging/http/httpcommon.h"

#include <cctype>
#include <charconv>

namespace talk_base {

namespace {

// Each byte goes through unsigned char before tolower, since passing it a negative char is
// undefined; "Content-length" then equals "CONTENT-LENGTH".
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The characters a header name or method may hold: letters, digits and the listed punctuation; a
// space, a colon and separators such as '(' or '"' are refused.
bool IsTokenChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Visible characters, spaces and tabs; no other control character, no DEL.
bool IsFieldText(std::string_view text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// Only spaces and tabs are trimmed: "  text\t" gives "text".
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "HTTP/1.0" or "HTTP/1.1" -> the minor version.
bool ParseVersion(std::string_view text, int* minor) {
  if (text == "HTTP/1.1") {
    *minor = 1;
  } else if (text == "HTTP/1.0") {
    *minor = 0;
  } else {
    return false;
  }
  return true;
}

// Splits the head at `data`'s start into its first line and header lines. kOk sets `*consumed`.
HttpParse SplitHead(std::string_view data, std::string_view* first,
                    std::vector<std::string_view>* lines, size_t* consumed) {
  const size_t end = data.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // A buffer with no blank line stays incomplete until it holds kHttpMaxHeadSize bytes, and is
    // too large from then on; a complete head counts its final CRLF CRLF against the limit too.
    return data.size() >= kHttpMaxHeadSize ? HttpParse::kTooLarge : HttpParse::kIncomplete;
  }
  if (end + 4 > kHttpMaxHeadSize) return HttpParse::kTooLarge;
  std::string_view head = data.substr(0, end + 2);  // every line ends in CRLF
  bool is_first = true;
  while (!head.empty()) {
    // The slice ends in CRLF, so eol is always found and the loop stops on an empty slice.
    const size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    // A lone CR or LF inside a line makes the head malformed instead of being read as a line
    // break.
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
      return HttpParse::kMalformed;
    }
    if (is_first) {
      *first = line;
      is_first = false;
    } else {
      lines->push_back(line);
    }
  }
  if (is_first) return HttpParse::kMalformed;
  *consumed = end + 4;
  return HttpParse::kOk;
}

bool ParseHeaders(const std::vector<std::string_view>& lines, HttpHeaders* headers) {
  for (std::string_view line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);  // no space before the colon
    const std::string_view value = Trim(line.substr(colon + 1));
    // A folded continuation line starts with whitespace, so its name is not a token and the head
    // is refused; "Host : x" fails the same way.
    if (!IsToken(name) || !IsFieldText(value)) return false;
    headers->Add(std::string(name), std::string(value));
  }
  return true;
}

}  // namespace

const char* HttpStatusText(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Request Entity Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

void HttpHeaders::Set(const std::string& name, const std::string& value) {
  // Remove then Add: the header moves to the end of the order, so Set on the first of three
  // headers leaves it last.
  Remove(name);
  Add(name, value);
}

void HttpHeaders::Add(const std::string& name, const std::string& value) {
  headers_.emplace_back(name, value);
}

void HttpHeaders::Remove(const std::string& name) {
  std::erase_if(headers_, [&](const auto& h) { return EqualNoCase(h.first, name); });
}

std::optional<std::string> HttpHeaders::Get(std::string_view name) const {
  for (const auto& h : headers_) {
    if (EqualNoCase(h.first, name)) return h.second;
  }
  return std::nullopt;
}

void HttpRequestData::Clear() {
  verb = "GET";
  path = "/";
  version_minor = 1;
  headers.Clear();
  document.reset();
}

void HttpResponseData::set_success(const std::string& content_type, HttpDocument body) {
  scode = HC_OK;
  message.clear();
  headers.Set("Content-Type", content_type);
  document = std::move(body);
}

void HttpResponseData::set_error(int code) {
  scode = code;
  message.clear();
  headers.Remove("Content-Type");
  document.reset();
}

void HttpResponseData::Clear() {
  scode = HC_INTERNAL_SERVER_ERROR;
  message.clear();
  version_minor = 1;
  headers.Clear();
  document.reset();
}

HttpParse ParseHttpRequestHead(std::string_view data, HttpRequestData* out, size_t* consumed) {
  std::string_view first;
  std::vector<std::string_view> lines;
  size_t used = 0;
  const HttpParse split = SplitHead(data, &first, &lines, &used);
  if (split != HttpParse::kOk) return split;
  // verb SP target SP version, single spaces.
  const size_t sp1 = first.find(' ');
  // "GET /a HTTP/1.1" gives sp1 3 and sp2 6; "GET  /a HTTP/1.1" has a third space at 7 and is
  // refused, as is a line with only one space.
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || first.find(' ', sp2 + 1) != std::string_view::npos) {
    return HttpParse::kMalformed;
  }
  const std::string_view verb = first.substr(0, sp1);
  const std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  int minor = 0;
  // The target must start with '/' and hold no control character; tabs, which IsFieldText lets
  // through, are refused separately.
  if (!IsToken(verb) || target.empty() || target.front() != '/' || !IsFieldText(target) ||
      target.find('\t') != std::string_view::npos || !ParseVersion(first.substr(sp2 + 1), &minor)) {
    return HttpParse::kMalformed;
  }
  HttpHeaders headers;
  if (!ParseHeaders(lines, &headers)) return HttpParse::kMalformed;
  out->verb = std::string(verb);
  out->path = std::string(target);
  out->version_minor = minor;
  out->headers = std::move(headers);
  *consumed = used;
  return HttpParse::kOk;
}

HttpParse ParseHttpResponseHead(std::string_view data, HttpResponseData* out, size_t* consumed) {
  std::string_view first;
  std::vector<std::string_view> lines;
  size_t used = 0;
  const HttpParse split = SplitHead(data, &first, &lines, &used);
  if (split != HttpParse::kOk) return split;
  // version SP 3DIGIT SP reason (the reason may be empty or hold spaces).
  int minor = 0;
  // "HTTP/1.1 200 OK" passes: the version fills bytes 0 to 7, byte 8 is a space and bytes 9 to 11
  // hold the code.
  if (first.size() < 12 || !ParseVersion(first.substr(0, 8), &minor) || first[8] != ' ') {
    return HttpParse::kMalformed;
  }
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(first[i]))) return HttpParse::kMalformed;
    code = code * 10 + (first[i] - '0');
  }
  // Codes below 100 are refused; after the code comes nothing or a space, so "HTTP/1.1 204" and
  // "HTTP/1.1 204 " both give an empty reason and "HTTP/1.1 200 OK" gives "OK".
  if (code < 100 || (first.size() > 12 && first[12] != ' ')) return HttpParse::kMalformed;
  const std::string_view reason = first.size() > 13 ? first.substr(13) : std::string_view();
  HttpHeaders headers;
  if (!IsFieldText(reason) || !ParseHeaders(lines, &headers)) return HttpParse::kMalformed;
  out->scode = code;
  out->message = std::string(reason);
  out->version_minor = minor;
  out->headers = std::move(headers);
  *consumed = used;
  return HttpParse::kOk;
}

namespace {

void AppendHeaders(const HttpHeaders& headers, std::string* out) {
  // Headers go out as stored, unchecked and in order; the final CRLF ends the head.
  for (const auto& [name, value] : headers.all()) {
    *out += name;
    *out += ": ";
    *out += value;
    *out += "\r\n";
  }
  *out += "\r\n";
}

}  // namespace

std::string BuildHttpRequestHead(const HttpRequestData& request) {
  std::string out = request.verb + " " + request.path + " HTTP/1." +
                    std::to_string(request.version_minor) + "\r\n";
  AppendHeaders(request.headers, &out);
  return out;
}

std::string BuildHttpResponseHead(const HttpResponseData& response) {
  std::string out =
      "HTTP/1." + std::to_string(response.version_minor) + " " + std::to_string(response.scode) +
      " " + (response.message.empty() ? HttpStatusText(response.scode) : response.message) + "\r\n";
  AppendHeaders(response.headers, &out);
  return out;
}

bool HttpContentLength(const HttpHeaders& headers, std::optional<int64_t>* length) {
  length->reset();
  // Every Content-Length header is checked, not only the first: "12" twice gives 12, while "12"
  // and "13" fail.
  for (const auto& [name, value] : headers.all()) {
    if (!EqualNoCase(name, "Content-Length")) continue;
    int64_t n = 0;
    const char* begin = value.data();
    const char* end = begin + value.size();
    auto [ptr, ec] = std::from_chars(begin, end, n);
    // from_chars must consume the whole value, so "+5", "5 " and "" fail; a negative number passes
    // only as the exact text "-1", so "-01" and "-2" fail.
    if (value.empty() || ec != std::errc() || ptr != end || (n < 0 && n != kHttpLengthUntilEnd) ||
        (value[0] == '-' && value != "-1")) {
      return false;
    }
    if (*length && **length != n) return false;
    *length = n;
  }
  return true;
}

bool HttpKeepAlive(int version_minor, const HttpHeaders& headers) {
  const std::optional<std::string> connection = headers.Get("Connection");
  // Only the first Connection header counts and its whole value must match, so "keep-alive,
  // Upgrade" does not keep an HTTP/1.0 connection and "close, x" does not end an HTTP/1.1 one.
  if (version_minor >= 1) return !connection || !EqualNoCase(*connection, "close");
  return connection && EqualNoCase(*connection, "keep-alive");
}

std::string UrlEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Letters, digits and "-_.~" pass unchanged; every other byte becomes '%' and two uppercase
    // hex digits, so a space gives "%20".
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

bool UrlDecode(std::string_view text, std::string* out) {
  out->clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // A '%' needs two more characters: "%4" at the end fails and "%41" decodes to 'A'; on any
    // failure out is emptied.
    if (i + 2 >= text.size()) {
      out->clear();
      return false;
    }
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) {
      out->clear();
      return false;
    }
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace talk_base
