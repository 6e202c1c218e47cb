// The signalling-thread half of a session's transport. It owns the worker-thread half (a
// NiceTransport, made, used and destroyed on the worker) and talks to it only by posting; the
// bytes and events of the worker come back the same way. Channels are offered to the signalling
// thread as PseudoTcpChannel streams.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/base/thread.h"
#include "messaging/base/threadchecker.h"
#include "messaging/p2p/candidate.h"
#include "messaging/p2p/nicetransport.h"
#include "messaging/sigslot/sigslot.h"

namespace cricket {

class PseudoTcpChannel;
class WorkerThread;
struct TransportLink;

class P2PTransport {
 public:
  // Made on the signalling thread (the current Thread), which receives every event.
  P2PTransport(WorkerThread* worker, const TransportConfig& config);
  // Channels still alive are cut off (they report SE_CLOSE with an error when used) and the
  // worker half is destroyed on the worker.
  ~P2PTransport();
  P2PTransport(const P2PTransport&) = delete;
  P2PTransport& operator=(const P2PTransport&) = delete;

  // Channels one transport opens in its life at most. Each holds an ICE stream with its sockets
  // until the transport goes, and a peer names the channels: without a bound, a hostile peer
  // could make the hub open sockets until it has none left. A device needs one or two per song.
  static constexpr size_t kMaxChannels = 16;

  // Opens the channel `name` (its ICE stream and pseudo-TCP connection) and returns its stream,
  // owned by the caller; null when a channel of that name exists already or kMaxChannels were
  // opened.
  std::unique_ptr<PseudoTcpChannel> CreateChannel(const std::string& name);
  bool HasChannel(const std::string& name) const;

  // Remote candidates, for whichever channels they name.
  void OnRemoteCandidates(const std::vector<Candidate>& candidates);

  // Local candidates of one channel, ready to be sent to the peer.
  sigslot::signal2<P2PTransport*, const std::vector<Candidate>&> SignalCandidatesReady;

 private:
  friend class PseudoTcpChannel;
  friend struct TransportLink;
  void PostToWorker(uint32_t id, const std::string& name, std::string data = {}, size_t count = 0);
  // For the channels.
  void ChannelWrite(const std::string& name, std::string data);
  void ChannelConsumed(const std::string& name, size_t count);
  void ChannelShutdown(const std::string& name);
  void ChannelReset(const std::string& name);
  void OnChannelGone(PseudoTcpChannel* channel);
  // From the worker, on this thread.
  void OnWorkerEvent(uint32_t id, const std::string& name, std::string data, size_t count,
                     int error, std::vector<Candidate> candidates);

  talk_base::ThreadChecker thread_checker_;
  talk_base::Thread* signaling_;
  WorkerThread* worker_;
  std::shared_ptr<TransportLink> link_;
  std::map<std::string, PseudoTcpChannel*> channels_;
  size_t opened_ = 0;
};

}  // namespace cricket
