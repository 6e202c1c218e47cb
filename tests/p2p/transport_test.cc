/*
 * Runs two P2PTransport objects against each other over loopback, each on its own WorkerThread,
 * while the test thread's AutoThread carries the signals that drive the Endpoint callbacks. Wire
 * passes each side's candidates to the other, Connect opens the same channel name on both ends,
 * and RunUntil spins the signaling loop until a condition holds. Endpoint streams seeded pattern
 * bytes, checks the peer's pattern as it arrives and records how the stream ended. The tests cover
 * a large two-way transfer, candidates that precede their channel, a half close, abrupt ends, a
 * channel outliving its transport and a worker that stays asleep once idle.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/base/thread.h"
#include "messaging/p2p/p2ptransport.h"
#include "messaging/p2p/pseudotcpchannel.h"
#include "messaging/p2p/workerthread.h"
#include "tests/common/run_loop.h"

namespace cricket {
namespace {

using talk_base::StreamInterface;

// Gives every wait a 120-second default limit; false means the limit ran out first.
bool RunUntil(talk_base::Thread* loop, const std::function<bool()>& done,
              std::chrono::seconds limit = std::chrono::seconds(120)) {
  return norvo_test::RunLoopUntil(loop, done, limit);
}

// Byte at offset for a sender seeded seed: offset 10 with seed 1 gives 71. The modulus 251 is
// prime, so the pattern does not repeat in step with the 16 KiB or 32 KiB blocks, and the two
// sides' different seeds expose crossed streams.
char PatternByte(size_t offset, int seed) {
  return static_cast<char>((offset * 7 + static_cast<size_t>(seed)) % 251);
}

// One end of a channel: writes `to_send` pattern bytes as the stream takes them, reads and
// checks what arrives, and records how the stream ended.
class Endpoint : public sigslot::has_slots<> {
 public:
  // Connects before any event can arrive, so SE_OPEN is not missed; seed_ shapes what this end
  // writes and peer_seed_ what it expects to read.
  Endpoint(std::unique_ptr<PseudoTcpChannel> channel, size_t to_send, int seed, int peer_seed)
      : channel_(std::move(channel)), to_send_(to_send), seed_(seed), peer_seed_(peer_seed) {
    channel_->SignalEvent.connect(this, &Endpoint::OnEvent);
  }

  PseudoTcpChannel* channel() { return channel_.get(); }
  // Destroys the channel; Pump and CloseWhenDone then do nothing.
  void Drop() { channel_.reset(); }
  bool opened = false;
  size_t sent = 0;
  size_t received = 0;
  bool corrupt = false;
  bool eos = false;    // Read returned SR_EOS
  int read_error = 0;  // Read returned SR_ERROR with this
  int close_events = 0;
  // -1 until the first SE_CLOSE, then the error that came with it.
  int close_error = -1;
  bool close_after_sending = false;

  void OnEvent(StreamInterface*, int events, int error) {
    if (events & talk_base::SE_OPEN) opened = true;
    // Sending starts at open and resumes each time the stream has room again.
    if (events & (talk_base::SE_OPEN | talk_base::SE_WRITE)) Pump();
    if (events & talk_base::SE_READ) Drain();
    if (events & talk_base::SE_CLOSE) {
      ++close_events;
      close_error = error;
      // Reads whatever is still buffered when the stream closes, so data that came before the
      // close is counted.
      Drain();
    }
  }

  void Pump() {
    char block[16 * 1024];
    // Fills and writes 16 KiB blocks until the stream stops taking them. A short write advances
    // sent only by what was taken, and the next block is rebuilt from that offset.
    while (channel_ && sent < to_send_) {
      const size_t n = std::min(sizeof(block), to_send_ - sent);
      for (size_t i = 0; i < n; ++i) block[i] = PatternByte(sent + i, seed_);
      size_t written = 0;
      // Blocked or failed: the next SE_WRITE calls Pump again.
      if (channel_->Write(block, n, &written, nullptr) != talk_base::SR_SUCCESS) return;
      sent += written;
    }
    CloseWhenDone();
  }

  // With close_after_sending, ends the stream once everything was sent and `expected` bytes
  // were received (Close ends both directions).
  void CloseWhenDone() {
    // Waits for the incoming side too, because a close sent before the peer's data arrives would
    // cut that data off.
    if (channel_ && close_after_sending && sent == to_send_ && received >= expected) {
      channel_->Close();
    }
  }
  size_t expected = 0;

  void Drain() {
    char block[32 * 1024];
    for (;;) {
      size_t n = 0;
      int error = 0;
      const talk_base::StreamResult r = channel_->Read(block, sizeof(block), &n, &error);
      if (r == talk_base::SR_SUCCESS) {
        // Checks each byte against the peer's pattern at its stream offset; corrupt stays set once
        // any byte differs.
        for (size_t i = 0; i < n; ++i) corrupt |= block[i] != PatternByte(received + i, peer_seed_);
        received += n;
        continue;
      }
      // Any result but success ends the loop, a block included; only EOS and ERROR are recorded.
      if (r == talk_base::SR_EOS) eos = true;
      if (r == talk_base::SR_ERROR) read_error = error;
      CloseWhenDone();
      return;
    }
  }

 private:
  std::unique_ptr<PseudoTcpChannel> channel_;
  size_t to_send_;
  int seed_;
  int peer_seed_;
};

// Hands each side's candidates to the other, as the session messages would.
class Wire : public sigslot::has_slots<> {
 public:
  Wire(P2PTransport* a, P2PTransport* b) : a_(a), b_(b) {
    a->SignalCandidatesReady.connect(this, &Wire::OnCandidates);
    b->SignalCandidatesReady.connect(this, &Wire::OnCandidates);
  }
  // Forwards each batch to the side it did not come from, after checking that every candidate is a
  // loopback local candidate.
  void OnCandidates(P2PTransport* from, const std::vector<Candidate>& candidates) {
    for (const Candidate& c : candidates) {
      EXPECT_EQ(c.username.size(), 16u) << "Google-dialect candidates carry a 16-character name";
      EXPECT_EQ(c.address, "127.0.0.1");
      EXPECT_EQ(c.type, "local");
    }
    (from == a_ ? b_ : a_)->OnRemoteCandidates(candidates);
    // Counts forwarded batches, so a test can wait until a side's candidates have been delivered.
    ++forwarded;
  }
  int forwarded = 0;

 private:
  P2PTransport* a_;
  P2PTransport* b_;
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_worker_.Start());
    ASSERT_TRUE(device_worker_.Start());
    MakeTransports();
  }
  void MakeTransports() {
    TransportConfig config;
    config.local_addresses = {"127.0.0.1"};
    hub_ = std::make_unique<P2PTransport>(&hub_worker_, config);
    device_ = std::make_unique<P2PTransport>(&device_worker_, config);
    wire_ = std::make_unique<Wire>(hub_.get(), device_.get());
  }
  // Endpoints go first, so their channels are destroyed while the transports still exist.
  void TearDown() override {
    hub_end_.reset();
    device_end_.reset();
    hub_.reset();
    device_.reset();
  }

  // Opens "private-1" on both sides; each will send `hub_bytes` / `device_bytes`.
  void Connect(size_t hub_bytes, size_t device_bytes) {
    hub_end_ = std::make_unique<Endpoint>(hub_->CreateChannel("private-1"), hub_bytes, 1, 2);
    device_end_ =
        std::make_unique<Endpoint>(device_->CreateChannel("private-1"), device_bytes, 2, 1);
    ASSERT_TRUE(hub_end_->channel() && device_end_->channel());
    // A second channel with the same name on the same transport is refused.
    EXPECT_EQ(hub_->CreateChannel("private-1"), nullptr);  // one channel per name
    ASSERT_TRUE(RunUntil(&signaling_, [&] { return hub_end_->opened && device_end_->opened; }));
  }

  talk_base::AutoThread signaling_;
  WorkerThread hub_worker_;
  WorkerThread device_worker_;
  std::unique_ptr<P2PTransport> hub_;
  std::unique_ptr<P2PTransport> device_;
  std::unique_ptr<Wire> wire_;
  std::unique_ptr<Endpoint> hub_end_;
  std::unique_ptr<Endpoint> device_end_;
};

TEST_F(TransportTest, TenMegabytesBothWaysThenAnOrderlyEnd) {
  constexpr size_t kBytes = 10 * 1024 * 1024;
  Connect(kBytes, kBytes);
  hub_end_->close_after_sending = true;
  device_end_->close_after_sending = true;
  hub_end_->expected = device_end_->expected = kBytes;
  // Both ends already started sending at SE_OPEN; calling Pump again is harmless and lets
  // CloseWhenDone see the flags just set.
  hub_end_->Pump();
  device_end_->Pump();
  ASSERT_TRUE(RunUntil(
      &signaling_, [&] { return hub_end_->received == kBytes && device_end_->received == kBytes; }))
      << hub_end_->sent << " " << hub_end_->received << " " << device_end_->sent << " "
      << device_end_->received;
  EXPECT_FALSE(hub_end_->corrupt);
  EXPECT_FALSE(device_end_->corrupt);
}

TEST_F(TransportTest, CandidatesThatArriveBeforeTheirChannelAreKept) {
  // The device's candidates reach the hub before the hub opens the channel (the "channel" info
  // and the candidates may cross); they wait for it.
  device_end_ = std::make_unique<Endpoint>(device_->CreateChannel("private-1"), 0, 2, 1);
  // One forwarded batch: the device's candidates have reached the hub, which has no channel yet.
  ASSERT_TRUE(RunUntil(&signaling_, [&] { return wire_->forwarded == 1; }));
  hub_end_ = std::make_unique<Endpoint>(hub_->CreateChannel("private-1"), 0, 1, 2);
  EXPECT_TRUE(RunUntil(&signaling_, [&] { return hub_end_->opened && device_end_->opened; }));
}

TEST_F(TransportTest, TheEndOfStreamArrivesAfterTheData) {
  constexpr size_t kBytes = 300 * 1024;  // more than one window
  // Only the hub sends, and its expected stays 0, so it closes as soon as all 300 KiB are written.
  Connect(kBytes, 0);
  hub_end_->close_after_sending = true;
  hub_end_->Pump();
  ASSERT_TRUE(RunUntil(&signaling_, [&] { return device_end_->close_events > 0; }));
  EXPECT_EQ(device_end_->received, kBytes);
  EXPECT_FALSE(device_end_->corrupt);
  EXPECT_TRUE(device_end_->eos);
  // Close error 0 together with EOS marks an orderly end after all the data, unlike the abrupt
  // ends below.
  EXPECT_EQ(device_end_->close_error, 0);
  EXPECT_EQ(device_end_->channel()->GetState(), talk_base::SS_CLOSED);
  // The half still open can answer.
  size_t written = 0;
  // After the peer's close, this end's own direction still accepts writes.
  EXPECT_EQ(device_end_->channel()->Write("ok", 2, &written, nullptr), talk_base::SR_SUCCESS);
}

// The ways a connection can end abruptly, as the other side sees them.
TEST_F(TransportTest, AnAbortedConnectionIsReportedWithAnError) {
  struct Case {
    const char* what;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"reset", [this] { hub_end_->channel()->Reset(); }},
      {"transport destroyed", [this] { hub_.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilds the transports for each case, since every case destroys part of the setup before
    // it.
    TearDown();
    MakeTransports();
    Connect(0, 0);
    c.end();
    ASSERT_TRUE(RunUntil(&signaling_, [&] { return device_end_->close_events > 0; }));
    EXPECT_NE(device_end_->close_error, 0);
    EXPECT_FALSE(device_end_->eos);
    // Exactly one close event, with a nonzero error and no EOS.
    EXPECT_EQ(device_end_->close_events, 1);
  }
}

TEST_F(TransportTest, ALocalChannelOutlivingItsTransportFailsCleanly) {
  Connect(0, 0);
  hub_.reset();
  char byte = 0;
  int error = 0;
  // written may be null here; the failure shows at once through error and later as an SE_CLOSE
  // event.
  EXPECT_EQ(hub_end_->channel()->Write(&byte, 1, nullptr, &error), talk_base::SR_ERROR);
  EXPECT_NE(error, 0);
  ASSERT_TRUE(RunUntil(&signaling_, [&] { return hub_end_->close_events > 0; }));
  EXPECT_NE(hub_end_->close_error, 0);
}

// Reads a thread's voluntary context switch count from procfs. The key is 24 characters long, and
// stol skips the spaces after it; -1 when the file or the line is missing.
long VoluntarySwitches(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

TEST(WorkerThreadTest, AnIdleWorkerDoesNotWakeUp) {
  talk_base::AutoThread signaling;
  WorkerThread worker;
  ASSERT_TRUE(worker.Start());
  struct Tid : talk_base::MessageHandler {
    long tid = 0;
    // Records the kernel thread id of the worker's loop, since Send runs the handler on that
    // thread.
    void OnMessage(talk_base::Message*) override { tid = syscall(SYS_gettid); }
  } tid;
  // Send waits until the handler has run, so tid is set when it returns.
  ASSERT_TRUE(worker.Send(&tid));
  {
    // A transport that connected and went leaves nothing behind that ticks.
    TransportConfig config;
    config.local_addresses = {"127.0.0.1"};
    auto a = std::make_unique<P2PTransport>(&worker, config);
    auto b = std::make_unique<P2PTransport>(&worker, config);
    Wire wire(a.get(), b.get());
    Endpoint ea(a->CreateChannel("private-1"), 0, 1, 2);
    Endpoint eb(b->CreateChannel("private-1"), 0, 2, 1);
    ASSERT_TRUE(RunUntil(&signaling, [&] { return ea.opened && eb.opened; }));
    ea.Drop();
    eb.Drop();
  }
  ASSERT_TRUE(worker.Send(&tid));  // the transports' destruction has run
  // Let the loop finish what that left queued (cancelled waits report in).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = VoluntarySwitches(tid.tid);
  ASSERT_GE(before, 0);
  // A thread blocked with nothing to do makes no voluntary switches; any timer or wakeup during
  // these 2 seconds would raise the count.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(VoluntarySwitches(tid.tid), before);
}

}  // namespace
}  // namespace cricket
