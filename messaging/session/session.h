// One Gingle session between this account and a peer's full JID: its signalling state, its
// content descriptions and its transport (one pseudo-TCP channel per name). Made and destroyed
// by the SessionManager; used on the signalling thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/base/threadchecker.h"
#include "messaging/p2p/candidate.h"
#include "messaging/session/sessionclient.h"
#include "messaging/session/sessionmessages.h"
#include "messaging/sigslot/sigslot.h"

namespace cricket {

class P2PTransport;
class PseudoTcpChannel;
class SessionManager;

class Session : public sigslot::has_slots<> {
 public:
  enum State {
    STATE_INIT = 0,
    STATE_SENTINITIATE,
    STATE_RECEIVEDINITIATE,
    STATE_SENTACCEPT,
    STATE_RECEIVEDACCEPT,
    STATE_SENTMODIFY,
    STATE_RECEIVEDMODIFY,
    STATE_SENTREJECT,
    STATE_RECEIVEDREJECT,
    STATE_SENTREDIRECT,
    STATE_SENTTERMINATE,
    STATE_RECEIVEDTERMINATE,
    STATE_INPROGRESS,
    STATE_DEINIT,
  };
  enum Error {
    ERROR_NONE = 0,
    ERROR_TIME = 1,      // no answer in time
    ERROR_RESPONSE = 2,  // the peer answered one of our messages with an error
    ERROR_PROTOCOL = 3,  // the peer sent something this session cannot follow
  };
  // "STATE_INIT", ...; "ERR_UNKNOWN_STATE" for other values.
  static const char* StateName(int state);

  ~Session() override;

  const std::string& id() const { return id_; }
  const std::string& content_type() const { return content_type_; }
  bool initiator() const { return initiator_; }
  const std::string& local_name() const { return local_name_; }
  const std::string& remote_name() const { return remote_name_; }
  const std::string& initiator_name() const { return initiator_ ? local_name_ : remote_name_; }
  State state() const { return state_; }
  Error error() const { return error_; }
  const ContentDescription* local_description() const { return local_description_.get(); }
  const ContentDescription* remote_description() const { return remote_description_.get(); }

  void set_allow_local_ips(bool allow) { allow_local_ips_ = allow; }
  bool allow_local_ips() const { return allow_local_ips_; }
  void set_current_protocol(SignalingProtocol protocol) { protocol_ = protocol; }
  SignalingProtocol current_protocol() const { return protocol_; }

  // Offering side: sends the initiate with `description` to the full JID `to`.
  bool Initiate(const std::string& to, std::unique_ptr<ContentDescription> description);
  // Receiving side of an initiate.
  bool Accept(std::unique_ptr<ContentDescription> description);
  bool Reject(const std::string& reason);
  // Sends the terminate with `reason` (an element name of the session namespace).
  bool Terminate(const std::string& reason = "success");
  // Sends an "info" message holding `elements`.
  bool SendInfoMessage(std::vector<std::unique_ptr<buzz::XmlElement>> elements);
  // Sends the p2p transport acceptance (receiving side, before Accept).
  bool SendTransportAccept();

  // Opens the channel `name` of this session's transport; null when the session has ended or
  // the name is in use.
  std::unique_ptr<PseudoTcpChannel> CreateChannel(const std::string& name);

  sigslot::signal2<Session*, State> SignalState;
  sigslot::signal2<Session*, const std::vector<std::shared_ptr<const buzz::XmlElement>>&>
      SignalInfoMessage;
  sigslot::signal2<Session*, const std::string&> SignalChannelGone;
  sigslot::signal2<Session*, Error> SignalError;

 private:
  friend class SessionManager;
  Session(SessionManager* manager, const std::string& local_name, const std::string& remote_name,
          const std::string& id, const std::string& content_type, SessionClient* client,
          bool initiator);

  bool terminated() const;
  void SetState(State state);
  void SetError(Error error);
  bool Send(SessionMessage message);
  // Writes `description` with the client and sends it in an initiate or accept.
  bool SendDescription(SessionAction action, std::unique_ptr<ContentDescription> description,
                       State next);
  // From the manager: a message of this session from its peer (already checked for sender).
  // False with an IQ error condition when it cannot be taken.
  bool OnIncomingMessage(const SessionMessage& message, std::string* condition);
  // The peer answered one of our messages with an error.
  void OnFailedSend();
  P2PTransport* transport();
  void OnCandidatesReady(P2PTransport* transport, const std::vector<Candidate>& candidates);

  talk_base::ThreadChecker thread_checker_;
  SessionManager* manager_;
  std::string local_name_;
  std::string remote_name_;
  std::string id_;
  std::string content_type_;
  SessionClient* client_;
  bool initiator_;
  State state_ = STATE_INIT;
  Error error_ = ERROR_NONE;
  SignalingProtocol protocol_ = PROTOCOL_GINGLE;
  bool allow_local_ips_ = false;
  // The peer sends its candidates wrapped in a p2p transport: answer in kind.
  bool peer_uses_transport_info_ = false;
  std::unique_ptr<ContentDescription> local_description_;
  std::unique_ptr<ContentDescription> remote_description_;
  std::unique_ptr<P2PTransport> transport_;
};

}  // namespace cricket
