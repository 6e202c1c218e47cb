// The presence, roster and vCard stanza tasks. Each is thin: it matches a stanza, hands it to a
// pure parse or build function (status.h, rosterstanzas.h) and emits or sends the result. The
// core client creates them after sign-in; all of them run on the client thread.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "client-core/status.h"
#include "messaging/sigslot/sigslot.h"
#include "messaging/xmpp/xmpptask.h"

class NorvoCoreClient;

// Sends queued stanzas one by one. Send returns XMPP_RETURN_BADSTATE when the task has ended
// (a failed send ends it in error state).
class StanzaSenderTask : public buzz::XmppTask {
 public:
  explicit StanzaSenderTask(talk_base::TaskParent* parent) : buzz::XmppTask(parent) {}

 protected:
  buzz::XmppReturnStatus Queue(std::unique_ptr<buzz::XmlElement> stanza);
  int ProcessStart() override;

 private:
  std::deque<std::unique_ptr<buzz::XmlElement>> outgoing_;
};

class PresenceOutTask : public StanzaSenderTask {
 public:
  explicit PresenceOutTask(talk_base::TaskParent* parent) : StanzaSenderTask(parent) {}
  // Translates `status` (the hub's name and id come from the settings) and queues it.
  buzz::XmppReturnStatus Send(const buzz::Status& status);
};

// Takes the stanzas that Accepts() picks (handler level "type") and hands them, one by one, to
// the subclass's ProcessStart through NextStanza.
class StanzaReceiverTask : public buzz::XmppTask {
 public:
  explicit StanzaReceiverTask(talk_base::TaskParent* parent)
      : buzz::XmppTask(parent, buzz::XmppEngine::HL_TYPE) {}
  bool HandleStanza(const buzz::XmlElement* stanza) override;

 protected:
  virtual bool Accepts(const buzz::XmlElement* stanza) const = 0;
};

class PresencePushTask : public StanzaReceiverTask {
 public:
  // `client` is the core client the task works for (kept for the record only).
  PresencePushTask(talk_base::TaskParent* parent, NorvoCoreClient* client)
      : StanzaReceiverTask(parent), client_(client) {}
  // A presence without a "type" attribute (an available presence).
  static bool Matches(const buzz::XmlElement* stanza);
  sigslot::signal1<const buzz::Status&> SignalStatusUpdate;

 protected:
  bool Accepts(const buzz::XmlElement* stanza) const override { return Matches(stanza); }
  int ProcessStart() override;

 private:
  NorvoCoreClient* client_;
};

class RosterQuerySendTask : public StanzaSenderTask {
 public:
  explicit RosterQuerySendTask(talk_base::TaskParent* parent) : StanzaSenderTask(parent) {}
  buzz::XmppReturnStatus Send();
};

class RosterQueryResultRecvTask : public StanzaReceiverTask {
 public:
  explicit RosterQueryResultRecvTask(talk_base::TaskParent* parent) : StanzaReceiverTask(parent) {}
  static bool Matches(const buzz::XmlElement* stanza);
  sigslot::signal1<const buzz::XmlElement*> SignalRosterReceived;

 protected:
  bool Accepts(const buzz::XmlElement* stanza) const override { return Matches(stanza); }
  int ProcessStart() override;
};

class RosterSubResponseRecvTask : public StanzaReceiverTask {
 public:
  explicit RosterSubResponseRecvTask(talk_base::TaskParent* parent) : StanzaReceiverTask(parent) {}
  // A presence with both "type" and "from".
  static bool Matches(const buzz::XmlElement* stanza);
  sigslot::signal1<const buzz::XmlElement*> SignalSubscriptionStanza;

 protected:
  bool Accepts(const buzz::XmlElement* stanza) const override { return Matches(stanza); }
  int ProcessStart() override;
};

class VCardPushTask : public StanzaReceiverTask {
 public:
  explicit VCardPushTask(talk_base::TaskParent* parent) : StanzaReceiverTask(parent) {}
  // An iq result holding a vCard element.
  static bool Matches(const buzz::XmlElement* stanza);
  // (sender, full name, photo as Base64 text)
  sigslot::signal3<const buzz::Jid&, const std::string&, const std::string&> SignalVCardResult;

 protected:
  bool Accepts(const buzz::XmlElement* stanza) const override { return Matches(stanza); }
  int ProcessStart() override;
};
