// HTTP heads: parsing and building, lengths, keep-alive and URL escapes, without any stream.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "messaging/http/httpcommon.h"

namespace {

using talk_base::HttpParse;

// Turns a parse result into a word so that EXPECT_STREQ failures print readable text instead of an
// enum value. Any value not listed, such as kTooLarge, falls to "too large".
const char* ParseName(HttpParse p) {
  switch (p) {
    case HttpParse::kIncomplete:
      return "incomplete";
    case HttpParse::kOk:
      return "ok";
    case HttpParse::kMalformed:
      return "malformed";
    default:
      return "too large";
  }
}

// Each case gives raw bytes and the result ParseHttpRequestHead should return. Only kOk cases are
// then checked for verb, path, minor version, header count and the bytes the head consumed.
TEST(HttpHeadTest, RequestHeads) {
  // The fields after `expected` have defaults, so cases that are not kOk list only a name, the
  // data and the result.
  struct Case {
    const char* name;
    std::string data;
    HttpParse expected;
    std::string verb = "";
    std::string path = "";
    int minor = 0;
    size_t headers = 0;
  };
  // The NUL case builds its string with an explicit length of 26 so the embedded zero byte is
  // kept; a plain literal would stop at it. Both 16 KiB cases expect kTooLarge, whether the head
  // never ends or ends past the limit, so the limit is on the head's size and not only on how long
  // to wait.
  const Case cases[] = {
      {"device GET", "GET /tmp-1/song%20a.mp3 HTTP/1.1\r\nHost: private-1\r\nUser-Agent: d\r\n\r\n",
       HttpParse::kOk, "GET", "/tmp-1/song%20a.mp3", 1, 2},
      {"1.0 without headers", "HEAD /x?w=1&h=2 HTTP/1.0\r\n\r\nBODY", HttpParse::kOk, "HEAD",
       "/x?w=1&h=2", 0, 0},
      {"value spaces trimmed, empty value", "GET / HTTP/1.1\r\nA:  b c \t\r\nEmpty:\r\n\r\n",
       HttpParse::kOk, "GET", "/", 1, 2},
      {"head not ended", "GET / HTTP/1.1\r\nHost: x\r\n", HttpParse::kIncomplete},
      {"nothing yet", "", HttpParse::kIncomplete},
      {"no path", "GET HTTP/1.1\r\n\r\n", HttpParse::kMalformed},
      {"double space", "GET  / HTTP/1.1\r\n\r\n", HttpParse::kMalformed},
      {"relative path", "GET x HTTP/1.1\r\n\r\n", HttpParse::kMalformed},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", HttpParse::kMalformed},
      {"lower-case version", "GET / http/1.1\r\n\r\n", HttpParse::kMalformed},
      {"verb not a token", "G(T / HTTP/1.1\r\n\r\n", HttpParse::kMalformed},
      {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", HttpParse::kMalformed},
      {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HttpParse::kMalformed},
      {"folded line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HttpParse::kMalformed},
      {"bare CR", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", HttpParse::kMalformed},
      {"bare LF", "GET / HTTP/1.1\nA: b\r\n\r\n", HttpParse::kMalformed},
      {"NUL in value", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26), HttpParse::kMalformed},
      {"empty head", "\r\n\r\n", HttpParse::kMalformed},
      {"no end within 16 KiB", "GET / HTTP/1.1\r\nA: " + std::string(16 * 1024, 'a'),
       HttpParse::kTooLarge},
      {"end beyond 16 KiB", "GET / HTTP/1.1\r\nA: " + std::string(16 * 1024, 'a') + "\r\n\r\n",
       HttpParse::kTooLarge},
  };
  for (const Case& c : cases) {
    // All cases share one set of assertions, so the trace labels each failure with its case name.
    SCOPED_TRACE(c.name);
    talk_base::HttpRequestData req;
    size_t used = 0;
    const HttpParse got = talk_base::ParseHttpRequestHead(c.data, &req, &used);
    EXPECT_STREQ(ParseName(got), ParseName(c.expected));
    // On any result other than kOk the output fields are not checked.
    if (got != HttpParse::kOk) continue;
    EXPECT_EQ(req.verb, c.verb);
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.version_minor, c.minor);
    EXPECT_EQ(req.headers.all().size(), c.headers);
    // What follows `used` must be exactly the body. For "HEAD /x?w=1&h=2 HTTP/1.0\r\n\r\nBODY"
    // that is "BODY", so the blank line ending the head is consumed and nothing past it. For the
    // other cases it is empty.
    EXPECT_EQ(c.data.substr(used), c.data.find("BODY") != std::string::npos ? "BODY" : "");
  }
}

// Names match without regard to case, so "content-LENGTH" is found as "Content-Length", and "A"
// and "a" arrive as two separate entries.
TEST(HttpHeadTest, HeadersCompareNamesWithoutCase) {
  talk_base::HttpRequestData req;
  size_t used = 0;
  ASSERT_EQ(talk_base::ParseHttpRequestHead(
                "GET / HTTP/1.1\r\ncontent-LENGTH: 0\r\nA: 1\r\na: 2\r\n\r\n", &req, &used),
            HttpParse::kOk);
  EXPECT_EQ(req.headers.Get("Content-Length"), "0");
  EXPECT_EQ(req.headers.Get("A"), "1");  // the first of its name
  // Set on a name already present collapses every entry of that name into one. The three entries
  // become two (Content-Length and a single A), and Get returns the new value.
  req.headers.Set("a", "3");
  EXPECT_EQ(req.headers.all().size(), 2u);
  EXPECT_EQ(req.headers.Get("A"), "3");
}

// Cases that parse also check that `used` covers the whole input, since none of these heads has a
// body after it.
TEST(HttpHeadTest, ResponseHeads) {
  struct Case {
    const char* name;
    std::string data;
    HttpParse expected;
    int code = 0;
    std::string message = "";
  };
  // A status code must have three digits, be at least 100, and be followed by a space or the end
  // of the line. The reason may hold spaces or be absent. "-1" as a length passes here because
  // lengths are judged separately by HttpContentLength.
  const Case cases[] = {
      {"song", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", HttpParse::kOk, 200, "OK"},
      {"reason with spaces", "HTTP/1.0 404 Not Found\r\n\r\n", HttpParse::kOk, 404, "Not Found"},
      {"no reason", "HTTP/1.1 204\r\n\r\n", HttpParse::kOk, 204, ""},
      {"two-digit code", "HTTP/1.1 20 OK\r\n\r\n", HttpParse::kMalformed},
      {"code below 100", "HTTP/1.1 099 X\r\n\r\n", HttpParse::kMalformed},
      {"no space after code", "HTTP/1.1 200OK\r\n\r\n", HttpParse::kMalformed},
      {"not HTTP", "ICY 200 OK\r\n\r\n", HttpParse::kMalformed},
      {"cut", "HTTP/1.1 200 OK\r\n", HttpParse::kIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    talk_base::HttpResponseData res;
    size_t used = 0;
    const HttpParse got = talk_base::ParseHttpResponseHead(c.data, &res, &used);
    EXPECT_STREQ(ParseName(got), ParseName(c.expected));
    if (got != HttpParse::kOk) continue;
    EXPECT_EQ(res.scode, c.code);
    EXPECT_EQ(res.message, c.message);
    EXPECT_EQ(used, c.data.size());
  }
}

// The built head has HTTP/1.1 although only verb and path were set. Headers appear in the order
// they were added, and the escaped path is sent unchanged.
TEST(HttpHeadTest, BuiltHeadsParseBack) {
  talk_base::HttpRequestData req;
  req.verb = "GET";
  req.path = "/a%2Fb?x=1";
  req.headers.Add("Host", "private-1");
  req.headers.Add("Connection", "close");
  const std::string head = talk_base::BuildHttpRequestHead(req);
  EXPECT_EQ(head, "GET /a%2Fb?x=1 HTTP/1.1\r\nHost: private-1\r\nConnection: close\r\n\r\n");
  talk_base::HttpRequestData back;
  size_t used = 0;
  ASSERT_EQ(talk_base::ParseHttpRequestHead(head, &back, &used), HttpParse::kOk);
  EXPECT_EQ(back.path, req.path);
  EXPECT_EQ(back.headers, req.headers);

  talk_base::HttpResponseData res;
  // set_error fills in the reason phrase as well as the code, giving "503 Service Unavailable".
  res.set_error(503);
  res.headers.Set("Content-Length", "0");
  EXPECT_EQ(talk_base::BuildHttpResponseHead(res),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
}

// On true, `length` is nullopt when there is no header and the value otherwise. False means the
// header can't be used.
TEST(HttpHeadTest, ContentLength) {
  struct Case {
    std::vector<std::string> values;
    bool ok;
    std::optional<int64_t> length;
  };
  // Only plain decimal digits, or exactly "-1" for a body that runs until the stream ends, are
  // accepted. Repeated headers must agree. A value past 32 bits is accepted, while one past int64
  // is refused.
  const Case cases[] = {
      {{}, true, std::nullopt},
      {{"0"}, true, 0},
      {{"4294967296"}, true, 4294967296LL},
      {{"-1"}, true, talk_base::kHttpLengthUntilEnd},  // until the stream ends
      {{"12", "12"}, true, 12},
      {{"12", "13"}, false, std::nullopt},
      {{"-2"}, false, std::nullopt},
      {{"-0"}, false, std::nullopt},
      {{"+5"}, false, std::nullopt},
      {{"5x"}, false, std::nullopt},
      {{""}, false, std::nullopt},
      {{"99999999999999999999999"}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    talk_base::HttpHeaders headers;
    for (const std::string& v : c.values) headers.Add("Content-Length", v);
    std::optional<int64_t> length;
    EXPECT_EQ(talk_base::HttpContentLength(headers, &length), c.ok)
        << (c.values.empty() ? "none" : c.values[0]);
    // The length is compared only for accepted input; after a refusal its value is not checked.
    if (c.ok) {
      EXPECT_EQ(length, c.length);
    }
  }
}

// HTTP/1.1 keeps the connection unless Connection says close, in either case. HTTP/1.0 closes
// unless it says keep-alive.
TEST(HttpHeadTest, KeepAlive) {
  struct Case {
    int minor;
    const char* connection;  // nullptr: no header
    bool keep;
  };
  const Case cases[] = {{1, nullptr, true},  {1, "close", false},     {1, "Close", false},
                        {0, nullptr, false}, {0, "keep-alive", true}, {1, "keep-alive", true}};
  for (const Case& c : cases) {
    talk_base::HttpHeaders headers;
    if (c.connection) headers.Add("Connection", c.connection);
    EXPECT_EQ(talk_base::HttpKeepAlive(c.minor, headers), c.keep)
        << c.minor << " " << (c.connection ? c.connection : "-");
  }
}

// Both UTF-8 bytes of "Ç", the spaces, '/', '?' and '&' are escaped, while letters and '.' stay as
// they are.
TEST(HttpHeadTest, UrlEscapes) {
  EXPECT_EQ(talk_base::UrlEncode("Ça ira/..?&.mp3"), "%C3%87a%20ira%2F..%3F%26.mp3");
  struct Case {
    const char* text;
    bool ok;
    std::string decoded;
  };
  // Hex digits of either case decode, and '+' stays '+'. A '%' not followed by two hex digits
  // fails, also at the end of the text.
  const Case cases[] = {{"%C3%87a%20ira", true,
                         "\xC3\x87"
                         "a ira"},
                        {"a+b", true, "a+b"},
                        {"%2e%2E", true, ".."},
                        {"%", false, ""},
                        {"%4", false, ""},
                        {"%zz", false, ""},
                        {"ab%", false, ""}};
  for (const Case& c : cases) {
    // `out` starts non-empty so the test shows that a failed decode leaves it empty rather than
    // untouched.
    std::string out = "stale";
    EXPECT_EQ(talk_base::UrlDecode(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.decoded) << c.text;
  }
}

}  // namespace
