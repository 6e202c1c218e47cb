// What a content type's owner gives the session manager: a parser for its descriptions and the
// hooks for its sessions' creation and destruction.
#pragma once

#include <memory>
#include <string>

#include "messaging/xmpp/xmlelement.h"

namespace cricket {

class Session;

// The signalling dialects: a session initiated with PROTOCOL_HYBRID sends what a Gingle peer
// understands and follows the dialect of the peer's answer. This implementation speaks the
// Gingle dialect only, so a hybrid session always settles on PROTOCOL_GINGLE.
enum SignalingProtocol { PROTOCOL_JINGLE = 0, PROTOCOL_GINGLE = 1, PROTOCOL_HYBRID = 2 };

// A session's content, in whatever form its client keeps it.
class ContentDescription {
 public:
  virtual ~ContentDescription() = default;
};

struct ParseError {
  std::string text;
};
struct WriteError {
  std::string text;
};

class ContentParser {
 public:
  virtual ~ContentParser() = default;
  virtual bool ParseContent(SignalingProtocol protocol, const buzz::XmlElement& element,
                            std::unique_ptr<ContentDescription>* content, ParseError* error) = 0;
  virtual bool WriteContent(SignalingProtocol protocol, const ContentDescription& content,
                            std::unique_ptr<buzz::XmlElement>* element, WriteError* error) = 0;
};

class SessionClient : public ContentParser {
 public:
  // A session of this client's content type was made: by CreateSession (received_initiate
  // false) or by a peer's initiate (true). The session stays valid until OnSessionDestroy.
  virtual void OnSessionCreate(Session* session, bool received_initiate) = 0;
  // The session is about to be deleted.
  virtual void OnSessionDestroy(Session* session) = 0;
};

}  // namespace cricket
