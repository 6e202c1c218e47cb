/*
 * Runs one libnice agent on the worker's main context and maps each named channel to one ICE
 * stream, whose pseudo-TCP GIO stream is polled through GSources attached to that same context.
 * Remote candidates come in through AddRemoteCandidates and are held per name until CreateChannel
 * makes the stream; local candidates go out when the agent signals that gathering is done. Inbound
 * bytes are read until kWindow of them is unconsumed, then reading pauses until Consumed gives
 * room back. Writes queue in `outgoing` and flush only after the component reaches READY, retrying
 * from a writable source. Teardown always destroys the sources before the io stream and the ICE
 * stream.
 */
#include "messaging/p2p/nicetransport.h"

#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messaging/base/logging.h"

namespace cricket {

namespace {

// Every stream is added with a single component, and libnice numbers components from 1.
constexpr guint kComponent = 1;
// Candidates held for a channel that does not exist yet, and such channels, at most.
constexpr size_t kMaxEarlyCandidates = 16;
// Together these bound what waits for unknown channels to 8 names of 16 candidates each, 128 in
// all.
constexpr size_t kMaxEarlyChannels = 8;
// libnice's Google mode gives a host candidate the priority 1000 for preference 1.0.
constexpr double kPriorityPerPreference = 1000.0;

bool SplitHostPort(const std::string& text, std::string* host, int* port, int default_port) {
  // With no colon, npos makes substr take the whole text as the host.
  const size_t colon = text.rfind(':');
  *host = text.substr(0, colon);
  *port = default_port;
  if (colon != std::string::npos) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str() + colon + 1, &end, 10);
    // Rejects trailing characters ("h:80x"), an empty port ("h:" parses as 0), and anything out of
    // range, including strtol's saturated value on overflow.
    if (*end != '\0' || value <= 0 || value > 65535) return false;
    *port = static_cast<int>(value);
  }
  return !host->empty();
}

// Gives the type name a Candidate carries; both reflexive kinds become "stun", and host or any
// other type becomes "local".
const char* TypeName(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
      return "stun";
    case NICE_CANDIDATE_TYPE_RELAYED:
      return "relay";
    default:
      return "local";
  }
}

// "stun" always comes back as server reflexive, so a peer-reflexive local candidate round-trips as
// server reflexive; any unknown name gives a host candidate.
NiceCandidateType TypeFromName(const std::string& name) {
  if (name == "stun") return NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
  if (name == "relay") return NICE_CANDIDATE_TYPE_RELAYED;
  return NICE_CANDIDATE_TYPE_HOST;
}

}  // namespace

// Leaves local_addresses empty; an unset variable leaves its field empty, which means no server.
TransportConfig TransportConfig::FromEnvironment() {
  TransportConfig config;
  if (const char* stun = std::getenv("NORVO_STUN_SERVER")) config.stun_server = stun;
  if (const char* turn = std::getenv("NORVO_TURN_SERVER")) config.turn_server = turn;
  return config;
}

// Per-channel state; `owner` lets the static GSource callbacks, which get only the Channel, reach
// the transport.
struct NiceTransport::Channel {
  NiceTransport* owner = nullptr;
  std::string name;
  guint stream_id = 0;
  GObjectPtr<GIOStream> io;
  GSourcePtr read_source;
  GSourcePtr write_source;
  std::string outgoing;   // written by the other thread, not yet taken by the socket
  // Compared against kWindow to pause and resume reading; raised by ReadAvailable and lowered by
  // Consumed.
  size_t unconsumed = 0;  // delivered to the other thread, not consumed yet
  // Becomes true only when libnice accepts the credentials, so a failed attempt is retried with a
  // later batch.
  bool credentials_set = false;
  bool open = false;
  bool closed = false;           // nothing more is read
  bool shutdown_wanted = false;  // FIN once `outgoing` is empty
  bool shut_down = false;

  GPollableInputStream* input() const {
    return G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(io.get()));
  }
  GPollableOutputStream* output() const {
    return G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(io.get()));
  }
};

// The agent is created on `context`, so its signals and its socket I/O are dispatched on that
// context's thread. The STUN server applies to the whole agent; TURN is set per stream in
// CreateChannel.
NiceTransport::NiceTransport(GMainContext* context, const TransportConfig& config,
                             Observer* observer)
    : context_(context),
      config_(config),
      observer_(observer),
      agent_(nice_agent_new_reliable(context, NICE_COMPATIBILITY_GOOGLE)) {
  // UPnP would gather on a thread of its own, outside this context.
  g_object_set(agent_.get(), "upnp", FALSE, nullptr);
  for (const std::string& text : config_.local_addresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (nice_address_set_from_string(&address, text.c_str())) {
      nice_agent_add_local_address(agent_.get(), &address);
    } else {
      LOG(LS_WARNING) << "NiceTransport::NiceTransport - not an address: " << text;
    }
  }
  std::string host;
  int port = 0;
  if (!config_.stun_server.empty()) {
    if (SplitHostPort(config_.stun_server, &host, &port, 3478)) {
      g_object_set(agent_.get(), "stun-server", host.c_str(), "stun-server-port", port, nullptr);
    } else {
      LOG(LS_WARNING) << "NiceTransport::NiceTransport - STUN server not understood: "
                      << config_.stun_server;
    }
  }
  // `this` is the signal data, which the destructor uses to disconnect both handlers.
  g_signal_connect(agent_.get(), "candidate-gathering-done", G_CALLBACK(OnGatheringDone), this);
  g_signal_connect(agent_.get(), "component-state-changed", G_CALLBACK(OnComponentState), this);
}

// Disconnecting first keeps stream removal from calling back into a transport being destroyed;
// each channel's sources go before its io stream, so no callback can reach a freed Channel.
NiceTransport::~NiceTransport() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  g_signal_handlers_disconnect_by_data(agent_.get(), this);
  for (auto& [name, channel] : channels_) {
    channel->read_source.reset();
    channel->write_source.reset();
    channel->io.reset();
    nice_agent_remove_stream(agent_.get(), channel->stream_id);
  }
  channels_.clear();
}

NiceTransport::Channel* NiceTransport::Find(const std::string& name) {
  auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : it->second.get();
}

// Linear scan; a stream id not found means the channel was already destroyed and the signal is
// ignored.
NiceTransport::Channel* NiceTransport::FindStream(guint stream_id) {
  for (auto& [name, channel] : channels_) {
    if (channel->stream_id == stream_id) return channel.get();
  }
  return nullptr;
}

// Order matters: the channel is stored before reading and gathering start, so a gathering failure
// can remove it by name through DestroyChannel.
bool NiceTransport::CreateChannel(const std::string& name) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (Find(name) != nullptr) return false;
  const guint stream_id = nice_agent_add_stream(agent_.get(), 1);
  if (stream_id == 0) {
    LOG(LS_ERROR) << "NiceTransport::CreateChannel - libnice refused a stream for " << name;
    return false;
  }
  auto channel = std::make_unique<Channel>();
  channel->owner = this;
  channel->name = name;
  channel->stream_id = stream_id;
  nice_agent_set_stream_name(agent_.get(), stream_id, "application");
  if (!config_.turn_server.empty()) {
    // user:password@host:port
    const size_t at = config_.turn_server.rfind('@');
    const std::string credentials = config_.turn_server.substr(0, at);
    const size_t colon = credentials.find(':');
    std::string host;
    int port = 0;
    // The `at` test comes first, so substr(at + 1) is never reached when '@' is missing.
    if (at == std::string::npos || colon == std::string::npos ||
        !SplitHostPort(config_.turn_server.substr(at + 1), &host, &port, 3478) ||
        !nice_agent_set_relay_info(agent_.get(), stream_id, kComponent, host.c_str(), port,
                                   credentials.substr(0, colon).c_str(),
                                   credentials.substr(colon + 1).c_str(),
                                   NICE_RELAY_TYPE_TURN_UDP)) {
      LOG(LS_WARNING) << "NiceTransport::CreateChannel - TURN server not understood";
    }
  }
  channel->io.reset(nice_agent_get_io_stream(agent_.get(), stream_id, kComponent));
  Channel* raw = channel.get();
  channels_[name] = std::move(channel);
  // The readable source also drives the component's sockets: without it nothing is received,
  // not even the connectivity checks.
  StartReading(raw);
  // On failure the channel is destroyed, so `raw` must not be used after this branch.
  if (!nice_agent_gather_candidates(agent_.get(), stream_id)) {
    LOG(LS_ERROR) << "NiceTransport::CreateChannel - gathering failed for " << name;
    DestroyChannel(name);
    return false;
  }
  // Candidates that arrived before the channel existed are applied once, after gathering has
  // started, and then dropped from the waiting map.
  auto early = early_candidates_.find(name);
  if (early != early_candidates_.end()) {
    std::vector<Candidate> waiting = std::move(early->second);
    early_candidates_.erase(early);
    ApplyRemote(raw, waiting);
  }
  return true;
}

// Groups candidates by channel name, so each channel gets one batch per call.
void NiceTransport::AddRemoteCandidates(const std::vector<Candidate>& candidates) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  std::map<std::string, std::vector<Candidate>> by_channel;
  for (const Candidate& c : candidates) by_channel[c.name].push_back(c);
  for (auto& [name, list] : by_channel) {
    if (Channel* channel = Find(name)) {
      ApplyRemote(channel, list);
      continue;
    }
    // A new name is refused once 8 names are waiting; a name already waiting may still add
    // candidates.
    if (early_candidates_.size() >= kMaxEarlyChannels && !early_candidates_.count(name)) {
      LOG(LS_WARNING) << "NiceTransport::AddRemoteCandidates - candidates for unknown channel "
                      << name << " dropped";
      continue;
    }
    std::vector<Candidate>& waiting = early_candidates_[name];
    for (const Candidate& c : list) {
      // Beyond 16 per name, further candidates are dropped without a log.
      if (waiting.size() < kMaxEarlyCandidates) waiting.push_back(c);
    }
  }
}

// Only UDP candidates with a parsable address and a port in 1..65535 are passed on. Preference
// maps to priority after clamping: 0.75 gives 750, and 1.4 gives 1000.
void NiceTransport::ApplyRemote(Channel* channel, const std::vector<Candidate>& candidates) {
  GSList* list = nullptr;
  const Candidate* first = nullptr;
  for (const Candidate& c : candidates) {
    if (c.protocol != "udp") continue;
    NiceCandidate* nc = nice_candidate_new(TypeFromName(c.type));
    nc->stream_id = channel->stream_id;
    nc->component_id = kComponent;
    nc->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    if (!nice_address_set_from_string(&nc->addr, c.address.c_str()) || c.port <= 0 ||
        c.port > 65535) {
      LOG(LS_WARNING) << "NiceTransport::ApplyRemote - bad candidate address " << c.address << ":"
                      << c.port;
      nice_candidate_free(nc);
      continue;
    }
    nice_address_set_port(&nc->addr, c.port);
    nc->priority =
        static_cast<guint32>(std::clamp(c.preference, 0.0, 1.0) * kPriorityPerPreference);
    nc->username = g_strdup(c.username.c_str());
    nc->password = g_strdup(c.password.c_str());
    // Every remote candidate gets the same foundation "1".
    g_strlcpy(nc->foundation, "1", sizeof(nc->foundation));
    list = g_slist_append(list, nc);
    // `first` is the first candidate accepted, not the first in the input, so credentials never
    // come from a rejected one.
    if (first == nullptr) first = &c;
  }
  if (list != nullptr) {
    nice_agent_set_remote_candidates(agent_.get(), channel->stream_id, kComponent, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }
  // Google mode leaves inbound checks pending until remote credentials with a non-empty
  // user name are set, and setting them before any candidate may trip libnice up: take them
  // from the first remote candidate, after the candidates.
  if (first != nullptr && !channel->credentials_set && !first->username.empty()) {
    channel->credentials_set = nice_agent_set_remote_credentials(
        agent_.get(), channel->stream_id, first->username.c_str(), first->password.c_str());
  }
}

// Does nothing while a source exists or after Close, so at most one readable source is ever
// attached. The source carries the raw Channel pointer and no destroy notify, which is sound only
// because the source is always destroyed before the Channel is freed.
void NiceTransport::StartReading(Channel* channel) {
  if (channel->read_source || channel->closed) return;
  channel->read_source.reset(g_pollable_input_stream_create_source(channel->input(), nullptr));
  g_source_set_callback(channel->read_source.get(), G_SOURCE_FUNC(OnReadable), channel, nullptr);
  g_source_attach(channel->read_source.get(), context_);
}

gboolean NiceTransport::OnReadable(GObject*, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  channel->owner->ReadAvailable(channel);
  // ReadAvailable drops the source (destroying it) when reading is to pause or has ended.
  return channel->read_source ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Reads chunks of at most 64 KiB, never past the window: with 230000 bytes unconsumed, the next
// read asks for 262144 - 230000 = 32144. It leaves in three ways: on would-block with the source
// kept, on end of stream or error after Close, or on a full window after dropping the source.
void NiceTransport::ReadAvailable(Channel* channel) {
  std::string buffer;
  while (channel->unconsumed < kWindow) {
    buffer.resize(std::min<size_t>(kWindow - channel->unconsumed, 64 * 1024));
    GError* raw_error = nullptr;
    const gssize n = g_pollable_input_stream_read_nonblocking(channel->input(), buffer.data(),
                                                              buffer.size(), nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (n > 0) {
      buffer.resize(static_cast<size_t>(n));
      channel->unconsumed += buffer.size();
      observer_->OnChannelData(channel->name, std::move(buffer));
      // The moved-from string is only valid-but-unspecified; clear puts it back to empty before
      // the resize on the next pass.
      buffer.clear();
      continue;
    }
    if (n < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return;
    // 0: the peer's end of stream; otherwise the connection broke.
    if (n < 0) {
      LOG(LS_INFO) << "NiceTransport::ReadAvailable - " << channel->name << ": "
                   << (error ? error->message : "read failed");
    }
    // A zero read reports the orderly end as error 0; any other failure reports ECONNRESET.
    Close(channel, n == 0 ? 0 : ECONNRESET);
    return;
  }
  // The other thread has a window's worth in hand: wait for Consumed.
  channel->read_source.reset();
}

// The amount is clamped, so a count larger than what is outstanding, or a repeated one, cannot
// wrap `unconsumed` below zero.
void NiceTransport::Consumed(const std::string& name, size_t count) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  Channel* channel = Find(name);
  if (channel == nullptr) return;
  channel->unconsumed -= std::min(count, channel->unconsumed);
  // Reading resumes only if it had paused for a full window, not after Close.
  if (channel->unconsumed < kWindow && !channel->read_source && !channel->closed) {
    StartReading(channel);
    // What arrived while reading was paused does not wake a new source: take it now.
    ReadAvailable(channel);
  }
}

// Data for an unknown channel or written after Shutdown is dropped. Before the channel opens it
// only queues, because Flush waits for READY.
void NiceTransport::Write(const std::string& name, std::string data) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  Channel* channel = Find(name);
  if (channel == nullptr || channel->shutdown_wanted) return;
  channel->outgoing += data;
  Flush(channel);
}

void NiceTransport::Shutdown(const std::string& name) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  Channel* channel = Find(name);
  if (channel == nullptr) return;
  channel->shutdown_wanted = true;
  Flush(channel);
}

// While a writable source is pending, the call returns at once, so only one flush pass and one
// source exist per channel. The queue is trimmed once at the end rather than after each write.
void NiceTransport::Flush(Channel* channel) {
  if (!channel->open || channel->write_source) return;
  size_t taken = 0;
  while (taken < channel->outgoing.size()) {
    GError* raw_error = nullptr;
    const gssize n = g_pollable_output_stream_write_nonblocking(
        channel->output(), channel->outgoing.data() + taken, channel->outgoing.size() - taken,
        nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      channel->write_source.reset(
          g_pollable_output_stream_create_source(channel->output(), nullptr));
      g_source_set_callback(channel->write_source.get(), G_SOURCE_FUNC(OnWritable), channel,
                            nullptr);
      g_source_attach(channel->write_source.get(), context_);
      break;
    }
    // A hard write error drops the whole queue and closes the channel with EPIPE, which also stops
    // reading.
    LOG(LS_INFO) << "NiceTransport::Flush - " << channel->name << ": "
                 << (error ? error->message : "write failed");
    channel->outgoing.clear();
    taken = 0;
    Close(channel, EPIPE);
    return;
  }
  // Reports what this pass took: with 100000 bytes queued and 60000 taken before would-block,
  // 60000 is reported and 40000 stay queued.
  if (taken > 0) {
    channel->outgoing.erase(0, taken);
    observer_->OnChannelWritten(channel->name, taken);
  }
  // The FIN is sent at most once, and only after the queue has drained.
  if (channel->outgoing.empty() && channel->shutdown_wanted && !channel->shut_down) {
    channel->shut_down = true;
    // Closing the output half sends the pseudo-TCP FIN; the peer reads the end of stream.
    g_output_stream_close(g_io_stream_get_output_stream(channel->io.get()), nullptr, nullptr);
  }
}

// The source is dropped before flushing, so Flush's pending-source check lets it run and attach a
// fresh source if it blocks again; the old one must not be kept, hence REMOVE.
gboolean NiceTransport::OnWritable(GObject*, gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  channel->write_source.reset();
  channel->owner->Flush(channel);
  return G_SOURCE_REMOVE;
}

// Idempotent, so OnChannelClosed fires once per channel. It stops reading only; writing and the
// ICE stream remain until DestroyChannel.
void NiceTransport::Close(Channel* channel, int error) {
  if (channel->closed) return;
  channel->closed = true;
  channel->read_source.reset();
  observer_->OnChannelClosed(channel->name, error);
}

// Uses the same teardown order as the destructor; any Channel pointer held by the caller is
// invalid afterwards.
void NiceTransport::DestroyChannel(const std::string& name) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  auto it = channels_.find(name);
  if (it == channels_.end()) return;
  Channel* channel = it->second.get();
  channel->read_source.reset();
  channel->write_source.reset();
  channel->io.reset();
  nice_agent_remove_stream(agent_.get(), channel->stream_id);
  channels_.erase(it);
}

// Reports only UDP candidates. Preference is priority over 1000, capped at 1: priority 900 gives
// 0.9, and anything above 1000 gives 1.0.
void NiceTransport::OnGatheringDone(NiceAgent* agent, guint stream_id, gpointer data) {
  auto* self = static_cast<NiceTransport*>(data);
  Channel* channel = self->FindStream(stream_id);
  if (channel == nullptr) return;
  std::vector<Candidate> out;
  GSList* locals = nice_agent_get_local_candidates(agent, stream_id, kComponent);
  for (GSList* item = locals; item != nullptr; item = item->next) {
    const auto* nc = static_cast<const NiceCandidate*>(item->data);
    if (nc->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
    Candidate c;
    c.name = channel->name;
    char address[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&nc->addr, address);
    c.address = address;
    c.port = static_cast<int>(nice_address_get_port(&nc->addr));
    c.preference = std::min(1.0, nc->priority / kPriorityPerPreference);
    c.username = nc->username != nullptr ? nc->username : "";
    c.password = nc->password != nullptr ? nc->password : "";
    c.type = TypeName(nc->type);
    c.network = "0";
    out.push_back(std::move(c));
  }
  g_slist_free_full(locals, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  self->observer_->OnLocalCandidates(channel->name, std::move(out));
}

// READY opens the channel only once, reports it, then flushes whatever Write queued before. FAILED
// closes it with ECONNRESET, and every other state is ignored.
void NiceTransport::OnComponentState(NiceAgent*, guint stream_id, guint, guint state,
                                     gpointer data) {
  auto* self = static_cast<NiceTransport*>(data);
  Channel* channel = self->FindStream(stream_id);
  if (channel == nullptr) return;
  if (state == NICE_COMPONENT_STATE_READY && !channel->open) {
    channel->open = true;
    self->observer_->OnChannelOpen(channel->name);
    self->Flush(channel);
  } else if (state == NICE_COMPONENT_STATE_FAILED) {
    self->Close(channel, ECONNRESET);
  }
}

}  // namespace cricket
