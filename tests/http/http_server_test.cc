// The HTTP server and client talking over in-memory pipes: bodies of known length, bodies until
// the end of the stream, refused heads, peers that go away, kept-alive connections, counters.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/http/httpclient.h"
#include "messaging/http/httpserver.h"
#include "messaging/http/streampool.h"
#include "tests/http/memory_pipe.h"

namespace {

using http_test::EventQueue;
using http_test::PipeEnd;
using talk_base::HttpServer;
using talk_base::HttpServerTransaction;

// A document of unknown length: `total` bytes of a pattern, produced a chunk at a time, with a
// block (and a later SE_READ) between chunks; total 0 never ends.
class Generator : public talk_base::StreamInterface {
 public:
  Generator(EventQueue* queue, size_t total) : queue_(queue), total_(total) {}
  // Clearing the shared flag turns any SE_READ already posted for this generator into a no-op once
  // it is destroyed.
  ~Generator() override { *alive_ = false; }
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int*) override {
    // With total 0 this test never matches, so the stream never reports its end.
    if (total_ != 0 && produced_ == total_) return talk_base::SR_EOS;
    // Calls alternate: after each chunk the next Read blocks and posts SE_READ. A reader therefore
    // has to wait for the event between chunks.
    if (blocked_next_) {
      blocked_next_ = false;
      // The posted callback holds only a weak pointer to the flag; if the generator is gone, the
      // lock or the flag check fails and no signal is sent.
      std::weak_ptr<bool> alive = alive_;
      queue_->Post([this, alive] {
        if (auto a = alive.lock(); a && *a) SignalEvent(this, talk_base::SE_READ, 0);
      });
      return talk_base::SR_BLOCK;
    }
    blocked_next_ = true;
    // Chunks are at most 3000 bytes, capped by what is left. With a total of 250000, 83 full
    // chunks make 249000 and the last chunk is 1000 bytes.
    size_t n = std::min<size_t>(len, 3000);
    if (total_ != 0) n = std::min(n, total_ - produced_);
    // Bytes are indexed by absolute offset, so chunks continue one pattern and match Pattern of
    // the same length.
    for (size_t i = 0; i < n; ++i) static_cast<char*>(buffer)[i] = Byte(produced_ + i);
    produced_ += n;
    if (read != nullptr) *read = n;
    return talk_base::SR_SUCCESS;
  }
  talk_base::StreamResult Write(const void*, size_t, size_t*, int*) override {
    return talk_base::SR_ERROR;
  }
  void Close() override {}
  // Cycles 'a' to 'z' by position, so offset 27 gives 'b'.
  static char Byte(size_t i) { return static_cast<char>('a' + i % 26); }

 private:
  EventQueue* queue_;
  size_t total_;
  size_t produced_ = 0;
  bool blocked_next_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = Generator::Byte(i);
  return s;
}

// Serves documents by path, records the server's signals, and is the client's pool: each
// connection it hands out is a fresh pipe whose other end the server serves.
class Harness : public sigslot::has_slots<>, public talk_base::StreamPool {
 public:
  // `capacity` is each pipe's buffer size in each direction; small values make reads and writes
  // block often. The signals are connected once for the life of the harness.
  explicit Harness(size_t capacity = 64 * 1024) : capacity_(capacity) {
    server.SignalHttpRequest.connect(this, &Harness::OnRequest);
    server.SignalHttpRequestComplete.connect(this, &Harness::OnComplete);
    server.SignalConnectionClosed.connect(this, &Harness::OnClosed);
  }

  // A raw client end connected to the server.
  PipeEnd* Connect() {
    // Every call makes a new pipe. Its server end goes to the server, and the client end is kept
    // in `ends` so it lives as long as the harness.
    auto [client, server_end] = PipeEnd::Make(&queue, capacity_);
    server.HandleConnection(std::move(server_end));
    ends.push_back(std::move(client));
    return ends.back().get();
  }

  // As a pool, each request opens a fresh connection and counts it. Returning a stream only counts
  // it, because the pipe stays owned by `ends`.
  talk_base::StreamInterface* RequestConnectedStream(const std::string&, int*) override {
    ++pool_requests;
    return Connect();
  }
  void ReturnConnectedStream(talk_base::StreamInterface*) override { ++pool_returns; }

  // "/later" is stored without an answer so the test can respond itself. Other paths get a
  // response and Respond at once, and unknown paths get 404.
  void OnRequest(HttpServer* s, HttpServerTransaction* t) {
    requests.push_back(t->request.path);
    if (t->request.path == "/later") {
      waiting = t;
      return;
    }
    if (t->request.path == "/known") {
      t->response.set_success("application/octet-stream",
                              std::make_unique<talk_base::MemoryStream>(Pattern(100000)));
    } else if (t->request.path == "/until-end") {
      t->response.set_success("application/octet-stream",
                              std::make_unique<Generator>(&queue, 250000));
    } else if (t->request.path == "/endless") {
      t->response.set_success("application/octet-stream", std::make_unique<Generator>(&queue, 0));
    } else {
      t->response.set_error(404);
    }
    s->Respond(t);
  }
  void OnComplete(HttpServer*, HttpServerTransaction* t, int error) {
    completions.emplace_back(t->request.path, error);
    // Clears the stored transaction when it completes, so a test does not respond to one that has
    // ended.
    if (t == waiting) waiting = nullptr;
  }
  void OnClosed(HttpServer*, int error, talk_base::StreamInterface*) { closes.push_back(error); }

  EventQueue queue;
  HttpServer server;
  std::vector<std::unique_ptr<PipeEnd>> ends;
  std::vector<std::string> requests;
  std::vector<std::pair<std::string, int>> completions;
  std::vector<int> closes;
  HttpServerTransaction* waiting = nullptr;
  int pool_requests = 0;
  int pool_returns = 0;

 private:
  size_t capacity_;
};

// Runs one GET through an HttpClient and records the outcome.
class Fetch : public sigslot::has_slots<> {
 public:
  Fetch(Harness* h, talk_base::StreamPool* pool) : h_(h), client("test-agent", pool) {
    client.set_server("private-1");
    client.SignalHttpClientComplete.connect(this, &Fetch::OnDone);
  }
  // The body is a MemoryStream wrapped in a StreamCounter. The client owns the counter through
  // `document`, while `body_` keeps a raw pointer so OnDone can read the data.
  int Get(const std::string& path) {
    auto body = std::make_unique<talk_base::MemoryStream>();
    body_ = body.get();
    auto counter = std::make_unique<talk_base::StreamCounter>(std::move(body));
    counter->SignalUpdateByteCount.connect(this, &Fetch::OnCount);
    client.request().path = path;
    client.response().document = std::move(counter);
    // Reset so that a completion from an earlier Get is not taken for this one.
    done = false;
    client.start();
    // Pipe events drive the whole exchange, so the request must be complete once the queue is
    // idle.
    h_->queue.RunUntilIdle();
    EXPECT_TRUE(done) << path;
    return error;
  }
  void OnDone(talk_base::HttpClient*, int e) {
    done = true;
    error = e;
    received = body_->data();
  }
  void OnCount(size_t n) { counted = n; }

  Harness* h_;
  talk_base::HttpClient client;
  talk_base::MemoryStream* body_ = nullptr;
  bool done = false;
  int error = -1;
  std::string received;
  size_t counted = 0;
};

TEST(HttpServerTest, BodiesOfKnownLengthAndUntilTheEnd) {
  struct Case {
    const char* path;
    size_t capacity;  // of the pipe: small ones make both sides block often
    int status;
    std::string length_header;
    std::string body;
    int closes;  // connections closed by the server at the end of the response
  };
  // A known length is sent as "100000" and keeps the connection open. A body until the end is sent
  // as "-1", and the server then closes once. A 404 has length "0" and no body. The 700- and
  // 900-byte pipes make both sides block mid-body.
  const Case cases[] = {
      {"/known", 64 * 1024, 200, "100000", Pattern(100000), 0},
      {"/known", 700, 200, "100000", Pattern(100000), 0},
      {"/until-end", 64 * 1024, 200, "-1", Pattern(250000), 1},
      {"/until-end", 900, 200, "-1", Pattern(250000), 1},
      {"/missing", 64 * 1024, 404, "0", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " over " + std::to_string(c.capacity));
    Harness h(c.capacity);
    // The harness is both the server's owner and the client's pool, so each Get opens a new
    // connection.
    Fetch f(&h, &h);
    EXPECT_EQ(f.Get(c.path), talk_base::HE_NONE);
    EXPECT_EQ(f.client.response().scode, c.status);
    EXPECT_EQ(f.client.response().headers.Get("Content-Length"), c.length_header);
    EXPECT_EQ(f.received.size(), c.body.size());
    // Comparing with == inside EXPECT_TRUE avoids printing 100000-byte strings on a mismatch. The
    // sizes are compared above for a readable message.
    EXPECT_TRUE(f.received == c.body);
    // The counter must have seen every byte the client stored.
    EXPECT_EQ(f.counted, c.body.size());
    EXPECT_EQ(h.completions, (std::vector<std::pair<std::string, int>>{{c.path, 0}}));
    EXPECT_EQ(h.closes.size(), static_cast<size_t>(c.closes));
    if (c.status == 200) {
      EXPECT_EQ(f.client.response().headers.Get("Content-Type"), "application/octet-stream");
    }
  }
}

TEST(HttpServerTest, KeptAliveConnectionServesTheNextRequest) {
  Harness h;
  // The cache sits between the client and the harness and reuses an idle kept-alive connection
  // instead of asking the pool.
  talk_base::StreamCache cache(&h);
  Fetch f(&h, &cache);
  for (const char* path : {"/known", "/missing", "/known"}) {
    EXPECT_EQ(f.Get(path), talk_base::HE_NONE) << path;
  }
  EXPECT_EQ(h.pool_requests, 1);  // one connection for the three
  // After each response of known length, the connection goes back to the cache as idle.
  EXPECT_EQ(cache.idle_count(), 1u);
  // A body until the end closes the connection; the cache then asks for a new one.
  EXPECT_EQ(f.Get("/until-end"), talk_base::HE_NONE);
  // The server closed after the body until the end, so no idle connection is left.
  EXPECT_EQ(cache.idle_count(), 0u);
  EXPECT_EQ(f.Get("/known"), talk_base::HE_NONE);
  EXPECT_EQ(h.pool_requests, 2);
  // All five requests reached the server over the two connections.
  EXPECT_EQ(h.requests.size(), 5u);
}

// For each case the server must answer with the given status and "Connection: close", then close
// its end. It must never raise SignalHttpRequest, must report one close with error 0, and must
// keep no connection. A declared body of 70000 bytes gets 413, while chunked or "-1" request
// bodies get 400.
TEST(HttpServerTest, RefusedRequestsAreAnsweredAndClosed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string status_line;
  };
  const Case cases[] = {
      {"malformed", "GET nowhere HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"head over 16 KiB", "GET / HTTP/1.1\r\nA: " + std::string(1024 * 1024, 'a'),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"body of -1", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 2 MiB pipe lets the 1 MiB head go in one Send and leaves room for the reply.
    Harness h(2 * 1024 * 1024);
    PipeEnd* raw = h.Connect();
    raw->Send(c.bytes);
    h.queue.RunUntilIdle();
    // Reads everything the server wrote before it closed its end.
    const std::string reply = raw->Drain();
    EXPECT_EQ(reply.substr(0, c.status_line.size()), c.status_line) << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(raw->peer_closed());
    EXPECT_TRUE(h.requests.empty());
    EXPECT_EQ(h.closes, std::vector<int>{0});
    EXPECT_EQ(h.server.connection_count(), 0u);
  }
}

// The 5-byte body "hello" is read and discarded, so the next request on the same connection parses
// from the right place. Both requests reach the handler.
TEST(HttpServerTest, RequestBodiesAreReadAndDropped) {
  Harness h;
  PipeEnd* raw = h.Connect();
  raw->Send(
      "POST /missing HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /missing HTTP/1.1\r\n\r\n");
  h.queue.RunUntilIdle();
  EXPECT_EQ(h.requests, (std::vector<std::string>{"/missing", "/missing"}));
  const std::string reply = raw->Drain();
  EXPECT_EQ(reply.find("HTTP/1.1 404"), 0u);
  // Searching from offset 10 skips the first reply at 0 and finds the second one.
  EXPECT_NE(reply.find("HTTP/1.1 404", 10), std::string::npos);
}

TEST(HttpServerTest, PeerThatGoesAwayEndsTheRequestAndTheConnectionOnce) {
  struct Case {
    const char* name;
    const char* path;
    bool respond_later;
  };
  const Case cases[] = {{"while an endless body is sent", "/endless", false},
                        {"while the owner prepares the answer", "/later", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An 8 KiB pipe makes the endless body fill it and block.
    Harness h(8 * 1024);
    PipeEnd* raw = h.Connect();
    raw->Send(std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n");
    h.queue.RunUntilIdle();
    // The endless case has already sent part of its reply; the deferred case has sent nothing.
    EXPECT_EQ(raw->Drain().empty(), c.respond_later);
    // Saved before closing, because OnComplete clears `waiting` when the transaction ends.
    HttpServerTransaction* pending = h.waiting;
    // Closing the client end posts SE_CLOSE to the server's end.
    raw->Close();
    h.queue.RunUntilIdle();
    // The request and the connection must each end exactly once, both with a nonzero error.
    ASSERT_EQ(h.completions.size(), 1u);
    EXPECT_NE(h.completions[0].second, 0);
    ASSERT_EQ(h.closes.size(), 1u);
    EXPECT_NE(h.closes[0], 0);
    EXPECT_EQ(h.server.connection_count(), 0u);
    // A late answer to a request whose connection has gone is ignored.
    if (pending != nullptr) h.server.Respond(pending);
    h.queue.RunUntilIdle();
    EXPECT_EQ(h.completions.size(), 1u);
  }
}

TEST(HttpServerTest, AnswerGivenLater) {
  Harness h;
  PipeEnd* raw = h.Connect();
  raw->Send("GET /later HTTP/1.1\r\n\r\n");
  h.queue.RunUntilIdle();
  ASSERT_NE(h.waiting, nullptr);
  EXPECT_EQ(raw->Drain(), "");
  // set_success supplies both the Content-Type and the Content-Length of 3 that appear in the
  // exact bytes checked below.
  h.waiting->response.set_success("image/jpeg", std::make_unique<talk_base::MemoryStream>("jpg"));
  h.server.Respond(h.waiting);
  h.queue.RunUntilIdle();
  EXPECT_EQ(raw->Drain(),
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 3\r\n\r\njpg");
  EXPECT_EQ(h.completions, (std::vector<std::pair<std::string, int>>{{"/later", 0}}));
}

// The client talks to a raw server end, which sends a reply and then closes. A body marked "-1" or
// with no length runs until the close and counts as success. A body shorter than its length gives
// HE_DISCONNECTED and keeps the bytes received. Bad heads, bad lengths, chunked encoding and a
// 20000-byte head that never ends give HE_PROTOCOL.
TEST(HttpClientTest, BrokenResponses) {
  struct Case {
    const char* name;
    std::string reply;  // what the raw server end sends before closing
    int error;
    std::string body;
  };
  const Case cases[] = {
      {"body until the end", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", talk_base::HE_NONE,
       "abc"},
      {"no length: until the end", "HTTP/1.1 200 OK\r\n\r\nxyz", talk_base::HE_NONE, "xyz"},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       talk_base::HE_DISCONNECTED, "abc"},
      {"malformed head", "HTTP/1.1 2x0 OK\r\n\r\n", talk_base::HE_PROTOCOL, ""},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", talk_base::HE_PROTOCOL, ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       talk_base::HE_PROTOCOL, ""},
      {"head never ends", "HTTP/1.1 200 OK\r\nA: " + std::string(20000, 'a'),
       talk_base::HE_PROTOCOL, ""},
      {"closed at once", "", talk_base::HE_DISCONNECTED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventQueue queue;
    // The pool hands out the one client end and counts returns. Every case, success or failure,
    // must return the stream exactly once.
    struct RawPool : talk_base::StreamPool {
      talk_base::StreamInterface* RequestConnectedStream(const std::string&, int*) override {
        return client_end.get();
      }
      void ReturnConnectedStream(talk_base::StreamInterface*) override { ++returns; }
      std::unique_ptr<PipeEnd> client_end;
      int returns = 0;
    } pool;
    auto [client_end, server_end] = PipeEnd::Make(&queue, 64 * 1024);
    pool.client_end = std::move(client_end);
    talk_base::HttpClient client("agent", &pool);
    auto body = std::make_unique<talk_base::MemoryStream>();
    talk_base::MemoryStream* received = body.get();
    client.response().document = std::move(body);
    struct Done : sigslot::has_slots<> {
      void On(talk_base::HttpClient*, int e) { error = e; }
      int error = -1;
    } done;
    client.SignalHttpClientComplete.connect(&done, &Done::On);
    client.start();
    queue.RunUntilIdle();
    // rfind with position 0 is a starts-with test; the path was left at its default "/".
    EXPECT_EQ(server_end->Drain().rfind("GET / HTTP/1.1\r\n", 0), 0u);
    server_end->Send(c.reply);
    // Close acts like a FIN, so the client reads the reply first and then the end of the stream.
    server_end->Close();
    queue.RunUntilIdle();
    EXPECT_EQ(done.error, c.error);
    EXPECT_EQ(received->data(), c.body);
    EXPECT_EQ(pool.returns, 1);
  }
}

}  // namespace
