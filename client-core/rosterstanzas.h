// Pure parse and build functions of the roster, subscription and vCard stanzas.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "client-core/NorvoNativeInterface.h"
#include "messaging/xmpp/jid.h"
#include "messaging/xmpp/xmlelement.h"

namespace norvo_stanza {

// The id every roster query carries (the result is matched by its shape, not its id).
constexpr const char kRosterQueryId[] = "123456";

// <iq type="get" id="123456"><query xmlns="jabber:iq:roster"/></iq>
std::unique_ptr<buzz::XmlElement> BuildRosterQuery();
// An iq "set" with one roster item whose "jid" is `jid` and whose "name" is `name`.
std::unique_ptr<buzz::XmlElement> BuildRosterItemSet(const std::string& jid,
                                                     const std::string& name);

// The bare JIDs of a roster result's items whose subscription is "both".
std::set<std::string> MutualContacts(const buzz::XmlElement& roster_result);

// The kind of a typed presence ("unavailable" 0 ... "unsubscribed" 4, else -1).
_NorvoRosterSubscriptionType SubscriptionTypeFromText(const std::string& type);
// The "type" text of a subscription message of kind 1 to 4; empty for any other value.
std::string SubscriptionTypeText(int type);
// The record handed to the host for a typed presence: the "from" text is cut to the record's
// 67 characters without splitting a UTF-8 character.
_NorvoRosterSubscriptionMsg BuildSubscriptionMsg(const buzz::XmlElement& presence);
// A subscription presence to `to` of kind `type` (1 to 4; other values: no type attribute).
std::unique_ptr<buzz::XmlElement> BuildSubscriptionPresence(const std::string& to, int type,
                                                            const std::string& id);

// <iq to="TO" id="ID" type="get"><vCard xmlns="vcard-temp"/></iq>
std::unique_ptr<buzz::XmlElement> BuildVCardRequest(const std::string& to, const std::string& id);

struct VCardResult {
  buzz::Jid from;
  std::string full_name;
  std::string photo;  // Base64 text of BINVAL as received
};
// The vCard of an iq result; false (with `why` set) when it lacks "from" or "type", or holds
// neither a full name nor a photo.
bool ParseVCardResult(const buzz::XmlElement& iq, VCardResult* out, std::string* why);

}  // namespace norvo_stanza
