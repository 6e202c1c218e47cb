#include "messaging/p2p/p2ptransport.h"

#include <utility>

#include "messaging/base/logging.h"
#include "messaging/p2p/pseudotcpchannel.h"
#include "messaging/p2p/workerthread.h"

namespace cricket {

namespace {

enum : uint32_t {
  // To the worker.
  MSG_W_CREATE,
  MSG_W_CREATE_CHANNEL,
  MSG_W_REMOTE_CANDIDATES,
  MSG_W_WRITE,
  MSG_W_CONSUMED,
  MSG_W_SHUTDOWN,
  MSG_W_DESTROY_CHANNEL,
  MSG_W_DESTROY,
  // To the signalling thread.
  MSG_S_CANDIDATES,
  MSG_S_OPEN,
  MSG_S_DATA,
  MSG_S_WRITTEN,
  MSG_S_CLOSED,
};

}  // namespace

// What the two halves share. `signaling_side` is read and written on the signalling thread
// only, `worker_side` on the worker only; every message between them holds a reference, so
// the link outlives whatever is in flight.
struct TransportLink : public NiceTransport::Observer,
                       public std::enable_shared_from_this<TransportLink> {
  talk_base::Thread* signaling = nullptr;
  WorkerThread* worker = nullptr;
  P2PTransport* signaling_side = nullptr;
  std::unique_ptr<NiceTransport> worker_side;

  // Runs on whichever thread lets go of the last reference, after every other holder has let go
  // (the reference count orders it after the worker's last use of `worker_side`).
  ~TransportLink() override {
    // A worker that stopped before the destroy message leaves the libnice half behind; it can
    // only be freed where its context is, so it is left to the process's end.
    if (worker_side) {
      LOG(LS_WARNING) << "TransportLink - worker gone before the transport; its agent is kept";
      (void)worker_side.release();
    }
  }

  void PostToSignaling(uint32_t id, const std::string& name, std::string data = {},
                       size_t count = 0, int error = 0, std::vector<Candidate> candidates = {});
  template <class Message>
  void DeliverToSignaling(uint32_t id, Message* m) {
    if (signaling_side == nullptr) return;  // the transport is gone
    signaling_side->OnWorkerEvent(id, m->name, std::move(m->data), m->count, m->error,
                                  std::move(m->candidates));
  }

  void OnLocalCandidates(const std::string& channel, std::vector<Candidate> c) override {
    PostToSignaling(MSG_S_CANDIDATES, channel, {}, 0, 0, std::move(c));
  }
  void OnChannelOpen(const std::string& channel) override { PostToSignaling(MSG_S_OPEN, channel); }
  void OnChannelData(const std::string& channel, std::string data) override {
    PostToSignaling(MSG_S_DATA, channel, std::move(data));
  }
  void OnChannelWritten(const std::string& channel, size_t count) override {
    PostToSignaling(MSG_S_WRITTEN, channel, {}, count);
  }
  void OnChannelClosed(const std::string& channel, int error) override {
    PostToSignaling(MSG_S_CLOSED, channel, {}, 0, error);
  }
};

namespace {

struct LinkMessage : public talk_base::MessageData {
  std::shared_ptr<TransportLink> link;
  std::string name;
  std::string data;
  size_t count = 0;
  int error = 0;
  std::vector<Candidate> candidates;
  TransportConfig config;
};

// Delivers the messages of every link; it has no state of its own and never goes away.
class LinkDispatcher : public talk_base::MessageHandler {
 public:
  static LinkDispatcher* Get() {
    static LinkDispatcher* dispatcher = new LinkDispatcher;
    return dispatcher;
  }

  void OnMessage(talk_base::Message* msg) override {
    auto* m = static_cast<LinkMessage*>(msg->pdata.get());
    TransportLink* link = m->link.get();
    if (msg->message_id >= MSG_S_CANDIDATES) {
      link->DeliverToSignaling(msg->message_id, m);
      return;
    }
    // Before libnice runs: it may close descriptors the context's waits hold.
    link->worker->KickContext();
    if (msg->message_id == MSG_W_CREATE) {
      link->worker_side = std::make_unique<NiceTransport>(link->worker->context(), m->config, link);
      return;
    }
    NiceTransport* nice = link->worker_side.get();
    if (nice == nullptr) return;
    switch (msg->message_id) {
      case MSG_W_CREATE_CHANNEL:
        if (!nice->CreateChannel(m->name)) link->OnChannelClosed(m->name, EINVAL);
        break;
      case MSG_W_REMOTE_CANDIDATES:
        nice->AddRemoteCandidates(m->candidates);
        break;
      case MSG_W_WRITE:
        nice->Write(m->name, std::move(m->data));
        break;
      case MSG_W_CONSUMED:
        nice->Consumed(m->name, m->count);
        break;
      case MSG_W_SHUTDOWN:
        nice->Shutdown(m->name);
        break;
      case MSG_W_DESTROY_CHANNEL:
        nice->DestroyChannel(m->name);
        break;
      case MSG_W_DESTROY:
        link->worker_side.reset();
        break;
    }
  }
};

}  // namespace

void TransportLink::PostToSignaling(uint32_t id, const std::string& name, std::string data,
                                    size_t count, int error, std::vector<Candidate> candidates) {
  auto* m = new LinkMessage;
  m->link = shared_from_this();
  m->name = name;
  m->data = std::move(data);
  m->count = count;
  m->error = error;
  m->candidates = std::move(candidates);
  signaling->Post(LinkDispatcher::Get(), id, m);
}

P2PTransport::P2PTransport(WorkerThread* worker, const TransportConfig& config)
    : signaling_(talk_base::Thread::Current()),
      worker_(worker),
      link_(std::make_shared<TransportLink>()) {
  link_->signaling = signaling_;
  link_->worker = worker_;
  link_->signaling_side = this;
  auto* m = new LinkMessage;
  m->link = link_;
  m->config = config;
  worker_->Post(LinkDispatcher::Get(), MSG_W_CREATE, m);
}

P2PTransport::~P2PTransport() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  link_->signaling_side = nullptr;
  for (auto& [name, channel] : channels_) channel->OnTransportGone();
  channels_.clear();
  PostToWorker(MSG_W_DESTROY, {});
}

void P2PTransport::PostToWorker(uint32_t id, const std::string& name, std::string data,
                                size_t count) {
  auto* m = new LinkMessage;
  m->link = link_;
  m->name = name;
  m->data = std::move(data);
  m->count = count;
  worker_->Post(LinkDispatcher::Get(), id, m);
}

std::unique_ptr<PseudoTcpChannel> P2PTransport::CreateChannel(const std::string& name) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (channels_.count(name) != 0) return nullptr;
  if (opened_ >= kMaxChannels) {
    LOG(LS_WARNING) << "P2PTransport::CreateChannel - too many channels, " << name << " refused";
    return nullptr;
  }
  ++opened_;
  std::unique_ptr<PseudoTcpChannel> channel(new PseudoTcpChannel(this, name));
  channels_[name] = channel.get();
  PostToWorker(MSG_W_CREATE_CHANNEL, name);
  return channel;
}

bool P2PTransport::HasChannel(const std::string& name) const {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  return channels_.count(name) != 0;
}

void P2PTransport::OnRemoteCandidates(const std::vector<Candidate>& candidates) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  auto* m = new LinkMessage;
  m->link = link_;
  m->candidates = candidates;
  worker_->Post(LinkDispatcher::Get(), MSG_W_REMOTE_CANDIDATES, m);
}

void P2PTransport::ChannelWrite(const std::string& name, std::string data) {
  PostToWorker(MSG_W_WRITE, name, std::move(data));
}

void P2PTransport::ChannelConsumed(const std::string& name, size_t count) {
  PostToWorker(MSG_W_CONSUMED, name, {}, count);
}

void P2PTransport::ChannelShutdown(const std::string& name) { PostToWorker(MSG_W_SHUTDOWN, name); }

void P2PTransport::ChannelReset(const std::string& name) {
  PostToWorker(MSG_W_DESTROY_CHANNEL, name);
}

void P2PTransport::OnChannelGone(PseudoTcpChannel* channel) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  auto it = channels_.find(channel->name());
  if (it != channels_.end() && it->second == channel) channels_.erase(it);
}

void P2PTransport::OnWorkerEvent(uint32_t id, const std::string& name, std::string data,
                                 size_t count, int error, std::vector<Candidate> candidates) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (id == MSG_S_CANDIDATES) {
    SignalCandidatesReady(this, candidates);
    return;
  }
  auto it = channels_.find(name);
  if (it == channels_.end()) {
    // The stream's owner let it go; what still arrives for it is consumed here.
    if (id == MSG_S_DATA) PostToWorker(MSG_W_CONSUMED, name, {}, data.size());
    return;
  }
  PseudoTcpChannel* channel = it->second;
  switch (id) {
    case MSG_S_OPEN:
      channel->OnOpen();
      break;
    case MSG_S_DATA:
      channel->OnData(std::move(data));
      break;
    case MSG_S_WRITTEN:
      channel->OnWritten(count);
      break;
    case MSG_S_CLOSED:
      channel->OnRemoteClosed(error);
      break;
  }
}

}  // namespace cricket
