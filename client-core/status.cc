/*
 * Converts between the Status record and presence stanzas, and supplies the UTF-8 cut and
 * delay-stamp helpers used by those conversions and by the roster code. BuildPresence writes show,
 * status, priority, Google capabilities, a delay stamp and the Norvo device element from a Status
 * and the hub identity. ParsePresence reads the same elements back into a fresh record. The two
 * share the show texts, the capability tokens and the Norvo attribute names, so a change on one
 * side has to be mirrored on the other for each to keep reading what the other writes.
 */
#include "client-core/status.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "messaging/base/logging.h"
#include "messaging/xmpp/constants.h"

namespace buzz {

const char NS_NORVO_DEVICE[] = "norvo:device";
const QName QN_NORVO(NS_NORVO_DEVICE, "norvo");
const QName QN_NORVO_HUB_NAME("hub-name");
const QName QN_NORVO_HUB_ID("hub-id");
const QName QN_NORVO_DEVICE_NAME("device-name");
const char kGoogleClientCapsNode[] = "http://www.google.com/xmpp/client/caps";

std::string ShowText(Status::Show show) {
  switch (show) {
    case Status::SHOW_NONE:
    case Status::SHOW_AWAY:
      return "away";
    case Status::SHOW_XA:
      return "xa";
    case Status::SHOW_DND:
      return "dnd";
    case Status::SHOW_CHAT:
      return "chat";
    case Status::SHOW_OFFLINE:
    case Status::SHOW_ONLINE:
      break;
  }
  return "";
}

Status::Show ShowFromText(const std::string& text) {
  if (text == "xa") return Status::SHOW_XA;
  if (text == "away") return Status::SHOW_AWAY;
  if (text == "dnd") return Status::SHOW_DND;
  if (text == "chat") return Status::SHOW_CHAT;
  // Any unknown text, including the empty text of an absent show element, reads as SHOW_ONLINE.
  return Status::SHOW_ONLINE;
}

std::string CutUtf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Worked example: "aé" is the bytes 61 C3 A9. With max_bytes 2, cut starts at 2; A9 is a
  // continuation byte, so cut drops to 1; C3 is a lead byte, so the result is "a".
  size_t cut = max_bytes;
  // Back off while the first byte left out continues a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string DelayStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r writes into the local utc rather than into a static buffer.
  gmtime_r(&now, &utc);
  char buf[32];
  // The format yields 17 characters, well within the 32-byte buffer.
  std::strftime(buf, sizeof(buf), "%Y%m%dT%H:%M:%S", &utc);
  return buf;
}

std::unique_ptr<XmlElement> BuildPresence(const Status& s, const HubIdentity& hub,
                                          const std::string& stamp) {
  auto presence = std::make_unique<XmlElement>(QN_PRESENCE);
  // An unavailable status sends only type unavailable, with no children: show, status,
  // capabilities and stamp are all left out.
  if (!s.available()) {
    presence->SetAttr(QN_TYPE, STR_UNAVAILABLE);
    return presence;
  }
  const std::string show = ShowText(s.show());
  if (!show.empty()) presence->AddElementWithText(QN_SHOW, show);
  if (s.invisible()) {
    presence->AddElement(std::make_unique<XmlElement>(QN_INVISIBLE))->SetAttr(QN_VALUE, "true");
  }
  // The status and priority elements are always written, even when the text is empty or the
  // priority is 0.
  presence->AddElementWithText(QN_STATUS, s.status());
  presence->AddElementWithText(QN_PRIORITY, std::to_string(s.priority()));
  // Capabilities are announced only when both flags are set, so a non-Google client with known
  // capabilities sends no caps element.
  if (s.know_capabilities() && s.is_google_client()) {
    std::string ext;
    // The first token has no leading blank; every later one has, whether or not one came before.
    if (s.phone_capability()) ext += "voice-v1";
    if (s.pmuc_capability()) ext += " pmuc-v1";
    if (s.video_capability()) ext += " video-v1";
    if (s.camera_capability()) ext += " camera-v1";
    if (s.fileshare_capability()) ext += " share-v1";
    if (s.nhub_capability()) ext += " nhub-v1";
    XmlElement* caps = presence->AddElement(std::make_unique<XmlElement>(QN_CAPS_C, true));
    caps->SetAttr(QN_NODE, kGoogleClientCapsNode);
    caps->SetAttr(QN_VER, s.version());
    caps->SetAttr(QN_EXT, ext);
  }
  presence->AddElement(std::make_unique<XmlElement>(QN_DELAY_X, true))->SetAttr(QN_STAMP, stamp);
  if (s.is_norvo_device()) {
    XmlElement* norvo = presence->AddElement(std::make_unique<XmlElement>(QN_NORVO, true));
    // Hub name and id go out only for an nhub-capable device, matching what ParsePresence reads
    // back.
    if (s.nhub_capability()) {
      norvo->SetAttr(QN_NORVO_HUB_NAME, hub.name);
      norvo->SetAttr(QN_NORVO_HUB_ID, hub.id);
    }
    norvo->SetAttr(QN_NORVO_DEVICE_NAME, s.device_name());
  }
  return presence;
}

namespace {

bool ParseInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol returns long, and the range check stops a value that fits a 64-bit long but not an int,
  // such as 3000000000, from being narrowed. A trailing character, as in "12x", also fails.
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

Status ParsePresence(const XmlElement& presence, const Jid& from) {
  Status s;
  s.set_jid(from);
  // An unavailable presence keeps only the jid; available stays false and every other field keeps
  // its default.
  if (presence.Attr(QN_TYPE) == STR_UNAVAILABLE) return s;
  s.set_available(true);
  if (const XmlElement* status = presence.FirstNamed(QN_STATUS)) {
    // Status text longer than kMaxStatusBytes is cut at a UTF-8 boundary.
    s.set_status(CutUtf8(status->BodyText(), Status::kMaxStatusBytes));
  }
  int priority = 0;
  // A missing or malformed priority leaves the default of 0.
  if (ParseInt(presence.TextNamed(QN_PRIORITY), &priority)) s.set_priority(priority);
  s.set_show(ShowFromText(presence.TextNamed(QN_SHOW)));

  if (const XmlElement* caps = presence.FirstNamed(QN_CAPS_C)) {
    s.set_know_capabilities(true);
    if (caps->Attr(QN_NODE) == kGoogleClientCapsNode) {
      s.set_is_google_client(true);
      s.set_version(caps->Attr(QN_VER));
    }
    // Tokens are read from ext whatever the node, so capability flags can be set for a non-Google
    // client too; unknown tokens are ignored.
    std::istringstream tokens(caps->Attr(QN_EXT));
    std::string token;
    while (tokens >> token) {
      if (token == "voice-v1") s.set_phone_capability(true);
      if (token == "video-v1") s.set_video_capability(true);
      if (token == "camera-v1") s.set_camera_capability(true);
      if (token == "pmuc-v1") s.set_pmuc_capability(true);
      if (token == "share-v1") s.set_fileshare_capability(true);
      if (token == "nhub-v1") s.set_nhub_capability(true);
    }
  }
  if (const XmlElement* delay = presence.FirstNamed(QN_DELAY_X)) {
    s.set_sent_time(delay->Attr(QN_STAMP));
  }
  if (const XmlElement* update = presence.FirstNamed(QN_VCARD_UPDATE_X)) {
    if (const XmlElement* photo = update->FirstNamed(QN_VCARD_UPDATE_PHOTO)) {
      s.set_photo_hash(photo->BodyText());
    }
  }
  if (const XmlElement* norvo = presence.FirstNamed(QN_NORVO)) {
    s.set_is_norvo_device(true);
    s.set_device_name(norvo->Attr(QN_NORVO_DEVICE_NAME));
    LOG(LS_VERBOSE) << "PresencePushTask::FillStatus -  This is a norvo device";
    // This check relies on the caps element having been parsed above, since nhub comes from the
    // ext tokens; reading the Norvo element before caps would never pick up the hub attributes.
    if (s.nhub_capability()) {
      s.set_hub_name(norvo->Attr(QN_NORVO_HUB_NAME));
      s.set_hub_id(norvo->Attr(QN_NORVO_HUB_ID));
      LOG(LS_VERBOSE) << "PresencePushTask::FillStatus -  - This is a norvo hub device";
    }
  }
  return s;
}

}  // namespace buzz
