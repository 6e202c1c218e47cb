// Any stanza from the server: the presence, subscription, roster and vCard parsers never fail
// unsafely, a subscription record always ends within its field, and a presence record built
// back into a stanza is well-formed XML that parses to the same capabilities.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client-core/nhubtasks.h"
#include "client-core/presencetasks.h"
#include "client-core/rosterstanzas.h"
#include "client-core/status.h"
#include "messaging/xmpp/constants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::unique_ptr<buzz::XmlElement> stanza = buzz::XmlElement::ForStr(text);
  if (!stanza) return 0;
  const buzz::Jid from(stanza->Attr(buzz::QN_FROM));

  const buzz::Status status = buzz::ParsePresence(*stanza, from);
  if (status.status().size() > buzz::Status::kMaxStatusBytes) std::abort();
  const std::unique_ptr<buzz::XmlElement> built =
      buzz::BuildPresence(status, {status.hub_name(), status.hub_id()}, status.sent_time());
  const std::unique_ptr<buzz::XmlElement> again = buzz::XmlElement::ForStr(built->Str());
  if (!again) std::abort();
  if (status.available() && status.is_norvo_device() && status.is_google_client()) {
    const buzz::Status back = buzz::ParsePresence(*again, from);
    if (back.nhub_capability() != status.nhub_capability() ||
        back.is_norvo_device() != status.is_norvo_device()) {
      std::abort();
    }
  }

  PresencePushTask::Matches(stanza.get());
  if (RosterSubResponseRecvTask::Matches(stanza.get())) {
    const _NorvoRosterSubscriptionMsg msg = norvo_stanza::BuildSubscriptionMsg(*stanza);
    if (std::memchr(msg.jid, 0, sizeof(msg.jid)) == nullptr) std::abort();
  }
  norvo_stanza::MutualContacts(*stanza);
  norvo_stanza::VCardResult vcard;
  std::string why;
  if (VCardPushTask::Matches(stanza.get())) norvo_stanza::ParseVCardResult(*stanza, &vcard, &why);
  buzz::NHubEnvelope envelope;
  if (buzz::MatchNHubIq(stanza.get(), buzz::STR_GET) &&
      buzz::ParseNHubIq(*stanza, &envelope, &why) &&
      envelope.message.size() > buzz::kMaxNHubMessageBytes) {
    std::abort();
  }
  return 0;
}
