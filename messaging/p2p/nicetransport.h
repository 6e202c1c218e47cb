// The worker-thread half of a session's transport: one reliable libnice agent in Google
// compatibility mode, with one ICE stream per channel, and on each stream libnice's pseudo-TCP
// read and written through its GIO stream. Everything here runs on the worker thread whose
// GMainContext the agent uses; results go to an Observer, on that same thread.
#pragma once

#include <nice/agent.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/base/threadchecker.h"
#include "messaging/p2p/candidate.h"
#include "messaging/p2p/glibptr.h"

namespace cricket {

struct TransportConfig {
  // Addresses to gather host candidates on; empty: every interface libnice finds.
  std::vector<std::string> local_addresses;
  // STUN server "host:port" (an IP address; port 3478 when absent); empty: none.
  std::string stun_server;
  // TURN relay "user:password@host:port"; empty: none.
  std::string turn_server;

  // Reads NORVO_STUN_SERVER and NORVO_TURN_SERVER.
  static TransportConfig FromEnvironment();
};

class NiceTransport {
 public:
  // Byte counts that a channel keeps in hand at most: written but not yet taken by the
  // pseudo-TCP socket, and read but not yet consumed by the other thread.
  static constexpr size_t kWindow = 256 * 1024;

  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnLocalCandidates(const std::string& channel, std::vector<Candidate> c) = 0;
    // The channel's pseudo-TCP connection is up.
    virtual void OnChannelOpen(const std::string& channel) = 0;
    virtual void OnChannelData(const std::string& channel, std::string data) = 0;
    // `count` bytes given to Write were taken by the pseudo-TCP socket.
    virtual void OnChannelWritten(const std::string& channel, size_t count) = 0;
    // The peer ended the stream (error 0: an orderly end, after all its data) or the connection
    // failed (error not 0). Nothing more is read.
    virtual void OnChannelClosed(const std::string& channel, int error) = 0;
  };

  NiceTransport(GMainContext* context, const TransportConfig& config, Observer* observer);
  ~NiceTransport();
  NiceTransport(const NiceTransport&) = delete;
  NiceTransport& operator=(const NiceTransport&) = delete;

  // Adds an ICE stream for the channel and starts gathering; false when the name is taken or
  // libnice refuses.
  bool CreateChannel(const std::string& name);
  // Candidates of channels not created yet wait (a bounded number) for their channel.
  void AddRemoteCandidates(const std::vector<Candidate>& candidates);
  void Write(const std::string& name, std::string data);
  // The other thread consumed `count` bytes of what OnChannelData gave it.
  void Consumed(const std::string& name, size_t count);
  // Sends the end of the stream once everything written has gone out.
  void Shutdown(const std::string& name);
  // Removes the channel's ICE stream at once; the peer sees the connection fail.
  void DestroyChannel(const std::string& name);

  size_t channel_count() const { return channels_.size(); }

 private:
  struct Channel;
  Channel* Find(const std::string& name);
  Channel* FindStream(guint stream_id);
  void ApplyRemote(Channel* channel, const std::vector<Candidate>& candidates);
  void StartReading(Channel* channel);
  void ReadAvailable(Channel* channel);
  void Flush(Channel* channel);
  void Close(Channel* channel, int error);
  static gboolean OnReadable(GObject* stream, gpointer data);
  static gboolean OnWritable(GObject* stream, gpointer data);
  static void OnGatheringDone(NiceAgent* agent, guint stream_id, gpointer data);
  static void OnComponentState(NiceAgent* agent, guint stream_id, guint component, guint state,
                               gpointer data);

  talk_base::ThreadChecker thread_checker_;
  GMainContext* context_;
  TransportConfig config_;
  Observer* observer_;
  GObjectPtr<NiceAgent> agent_;
  std::map<std::string, std::unique_ptr<Channel>> channels_;
  std::map<std::string, std::vector<Candidate>> early_candidates_;
};

}  // namespace cricket
