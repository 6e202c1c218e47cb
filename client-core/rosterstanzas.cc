/*
 * Builds and parses the XML of roster queries, roster item updates, subscription presences and
 * vCard requests and results, with no state or I/O of its own. Each function returns a new element
 * or value and keeps nothing between calls. SubscriptionTypeFromText and SubscriptionTypeText
 * convert between the type text and the subscription kind. BuildSubscriptionMsg uses the first for
 * incoming presences, and BuildSubscriptionPresence uses the second for outgoing ones.
 */
#include "client-core/rosterstanzas.h"

#include <cstring>

#include "client-core/status.h"
#include "messaging/xmpp/constants.h"

namespace norvo_stanza {

std::unique_ptr<buzz::XmlElement> BuildRosterQuery() {
  auto iq = std::make_unique<buzz::XmlElement>(buzz::QN_IQ);
  iq->SetAttr(buzz::QN_TYPE, buzz::STR_GET);
  iq->SetAttr(buzz::QN_ID, kRosterQueryId);
  iq->AddElement(std::make_unique<buzz::XmlElement>(buzz::QN_ROSTER_QUERY, true));
  return iq;
}

std::unique_ptr<buzz::XmlElement> BuildRosterItemSet(const std::string& jid,
                                                     const std::string& name) {
  auto iq = std::make_unique<buzz::XmlElement>(buzz::QN_IQ);
  // Unlike the roster query, this stanza is given no id, so it leaves without one unless the
  // caller adds it.
  iq->SetAttr(buzz::QN_TYPE, buzz::STR_SET);
  buzz::XmlElement* query =
      iq->AddElement(std::make_unique<buzz::XmlElement>(buzz::QN_ROSTER_QUERY, true));
  buzz::XmlElement* item =
      query->AddElement(std::make_unique<buzz::XmlElement>(buzz::QN_ROSTER_ITEM));
  item->SetAttr(buzz::QN_JID, jid);
  item->SetAttr(buzz::QN_NAME, name);
  return iq;
}

std::set<std::string> MutualContacts(const buzz::XmlElement& roster_result) {
  static const buzz::QName kSubscription("subscription");
  std::set<std::string> contacts;
  const buzz::XmlElement* query = roster_result.FirstNamed(buzz::QN_ROSTER_QUERY);
  // A result without a query child yields an empty set rather than failing.
  if (query == nullptr) return contacts;
  for (const buzz::XmlElement* item = query->FirstNamed(buzz::QN_ROSTER_ITEM); item != nullptr;
       item = item->NextNamed(buzz::QN_ROSTER_ITEM)) {
    const buzz::Jid jid(item->Attr(buzz::QN_JID));
    // An item is kept only if its subscription is exactly "both" and its JID parses. Resources are
    // dropped, so items for user@host/a and user@host/b collapse into the single entry user@host.
    if (item->Attr(kSubscription) == "both" && jid.IsValid()) contacts.insert(jid.BareJid().Str());
  }
  return contacts;
}

_NorvoRosterSubscriptionType SubscriptionTypeFromText(const std::string& type) {
  if (type == buzz::STR_UNAVAILABLE) return ROSTER_SUB_UNAVAILABLE;
  if (type == buzz::STR_SUBSCRIBE) return ROSTER_SUB_SUBSCRIBE;
  if (type == buzz::STR_UNSUBSCRIBE) return ROSTER_SUB_UNSUBSCRIBE;
  if (type == buzz::STR_SUBSCRIBED) return ROSTER_SUB_SUBSCRIBED;
  if (type == buzz::STR_UNSUBSCRIBED) return ROSTER_SUB_UNSUBSCRIBED;
  // Any other text, including an empty or missing type, maps to ROSTER_SUB_UNKNOWN.
  return ROSTER_SUB_UNKNOWN;
}

std::string SubscriptionTypeText(int type) {
  switch (type) {
    case ROSTER_SUB_SUBSCRIBE:
      return buzz::STR_SUBSCRIBE;
    case ROSTER_SUB_UNSUBSCRIBE:
      return buzz::STR_UNSUBSCRIBE;
    case ROSTER_SUB_SUBSCRIBED:
      return buzz::STR_SUBSCRIBED;
    case ROSTER_SUB_UNSUBSCRIBED:
      return buzz::STR_UNSUBSCRIBED;
  }
  // Any kind outside the four subscription values, including ROSTER_SUB_UNAVAILABLE and
  // ROSTER_SUB_UNKNOWN, falls through to the empty string, which BuildSubscriptionPresence reads
  // as no type attribute.
  return "";
}

_NorvoRosterSubscriptionMsg BuildSubscriptionMsg(const buzz::XmlElement& presence) {
  _NorvoRosterSubscriptionMsg msg;
  // Zeroing the whole record first keeps the jid text terminated, because at most sizeof(msg.jid)
  // - 1 bytes are copied below.
  std::memset(&msg, 0, sizeof(msg));
  msg.type = SubscriptionTypeFromText(presence.Attr(buzz::QN_TYPE));
  // The cut backs off to a UTF-8 boundary, so fewer bytes than the limit may be copied; a longer
  // sender is shortened, not rejected.
  const std::string from = buzz::CutUtf8(presence.Attr(buzz::QN_FROM), sizeof(msg.jid) - 1);
  std::memcpy(msg.jid, from.data(), from.size());
  return msg;
}

std::unique_ptr<buzz::XmlElement> BuildSubscriptionPresence(const std::string& to, int type,
                                                            const std::string& id) {
  auto presence = std::make_unique<buzz::XmlElement>(buzz::QN_PRESENCE);
  presence->SetAttr(buzz::QN_TO, to);
  presence->SetAttr(buzz::QN_ID, id);
  const std::string text = SubscriptionTypeText(type);
  // For an unknown kind the presence goes out without a type, which in XMPP is an available
  // presence, not a subscription request.
  if (!text.empty()) presence->SetAttr(buzz::QN_TYPE, text);
  return presence;
}

std::unique_ptr<buzz::XmlElement> BuildVCardRequest(const std::string& to, const std::string& id) {
  auto iq = std::make_unique<buzz::XmlElement>(buzz::QN_IQ);
  iq->SetAttr(buzz::QN_TO, to);
  iq->SetAttr(buzz::QN_ID, id);
  iq->SetAttr(buzz::QN_TYPE, buzz::STR_GET);
  iq->AddElement(std::make_unique<buzz::XmlElement>(buzz::QN_VCARD, true));
  return iq;
}

bool ParseVCardResult(const buzz::XmlElement& iq, VCardResult* out, std::string* why) {
  // The checks run in order, so a stanza missing both attributes reports only the from problem.
  if (!iq.HasAttr(buzz::QN_FROM)) {
    *why = "Message doesn't have from attribute.";
    return false;
  }
  if (!iq.HasAttr(buzz::QN_TYPE)) {
    *why = "Message doesn't have type attribute.";
    return false;
  }
  const buzz::XmlElement* vcard = iq.FirstNamed(buzz::QN_VCARD);
  bool found = false;
  *out = VCardResult();
  out->from = buzz::Jid(iq.Attr(buzz::QN_FROM));
  // A missing vCard child is not an error by itself; it ends in the no FN or photo branch below.
  if (vcard != nullptr) {
    if (const buzz::XmlElement* fn = vcard->FirstNamed(buzz::QN_VCARD_FN)) {
      out->full_name = fn->BodyText();
      found = true;
    }
    if (const buzz::XmlElement* photo = vcard->FirstNamed(buzz::QN_VCARD_PHOTO)) {
      if (const buzz::XmlElement* binval = photo->FirstNamed(buzz::QN_VCARD_PHOTO_BINVAL)) {
        // The photo is stored as the BINVAL text as received, without decoding. An empty FN or
        // BINVAL element still counts as found.
        out->photo = binval->BodyText();
        found = true;
      }
    }
  }
  if (!found) {
    *why = "No FN or photo data, won't notify.";
    return false;
  }
  return true;
}

}  // namespace norvo_stanza
