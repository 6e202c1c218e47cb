// The presence record and the two pure translations between it and a presence stanza.
//
//   buzz::Status s;
//   s.set_available(true);
//   s.set_show(buzz::Status::SHOW_ONLINE);
//   std::unique_ptr<buzz::XmlElement> p = buzz::BuildPresence(s, {"Den", "id-1"},
//   "20260101T10:00:00"); buzz::Status back = buzz::ParsePresence(*p,
//   buzz::Jid("hub@example.com/norvo.pc"));
//
// Both functions are free of state and sockets; the presence tasks only match, call and emit.
#pragma once

#include <memory>
#include <string>

#include "messaging/xmpp/jid.h"
#include "messaging/xmpp/qname.h"
#include "messaging/xmpp/xmlelement.h"

namespace buzz {

// The Norvo element and its attributes, the node that Google Talk clients announce in their
// capabilities, and the capability tokens.
extern const char NS_NORVO_DEVICE[];  // "norvo:device"
extern const QName QN_NORVO;          // norvo:device norvo
extern const QName QN_NORVO_HUB_NAME;
extern const QName QN_NORVO_HUB_ID;
extern const QName QN_NORVO_DEVICE_NAME;
extern const char kGoogleClientCapsNode[];  // "http://www.google.com/xmpp/client/caps"

class Status {
 public:
  enum Show {
    SHOW_NONE = 0,
    SHOW_OFFLINE = 1,
    SHOW_XA = 2,
    SHOW_AWAY = 3,
    SHOW_DND = 4,
    SHOW_ONLINE = 5,
    SHOW_CHAT = 6,
  };
  // Longest status text kept from an incoming presence, in bytes.
  static constexpr size_t kMaxStatusBytes = 300;

  const Jid& jid() const { return jid_; }
  void set_jid(const Jid& jid) { jid_ = jid; }
  int priority() const { return priority_; }
  void set_priority(int p) { priority_ = p; }
  Show show() const { return show_; }
  void set_show(Show s) { show_ = s; }
  const std::string& status() const { return status_; }
  void set_status(const std::string& s) { status_ = s; }
  bool available() const { return available_; }
  void set_available(bool a) { available_ = a; }
  bool invisible() const { return invisible_; }
  void set_invisible(bool i) { invisible_ = i; }

  bool know_capabilities() const { return know_capabilities_; }
  void set_know_capabilities(bool b) { know_capabilities_ = b; }
  bool phone_capability() const { return phone_capability_; }
  void set_phone_capability(bool b) { phone_capability_ = b; }
  bool fileshare_capability() const { return fileshare_capability_; }
  void set_fileshare_capability(bool b) { fileshare_capability_ = b; }
  bool pmuc_capability() const { return pmuc_capability_; }
  void set_pmuc_capability(bool b) { pmuc_capability_ = b; }
  bool video_capability() const { return video_capability_; }
  void set_video_capability(bool b) { video_capability_ = b; }
  bool camera_capability() const { return camera_capability_; }
  void set_camera_capability(bool b) { camera_capability_ = b; }
  bool nhub_capability() const { return nhub_capability_; }
  void set_nhub_capability(bool b) { nhub_capability_ = b; }
  bool is_google_client() const { return is_google_client_; }
  void set_is_google_client(bool b) { is_google_client_ = b; }
  bool is_norvo_device() const { return is_norvo_device_; }
  void set_is_norvo_device(bool b) { is_norvo_device_ = b; }

  const std::string& version() const { return version_; }
  void set_version(const std::string& v) { version_ = v; }
  const std::string& photo_hash() const { return photo_hash_; }
  void set_photo_hash(const std::string& v) { photo_hash_ = v; }
  const std::string& sent_time() const { return sent_time_; }
  void set_sent_time(const std::string& v) { sent_time_ = v; }
  const std::string& hub_name() const { return hub_name_; }
  void set_hub_name(const std::string& v) { hub_name_ = v; }
  const std::string& hub_id() const { return hub_id_; }
  void set_hub_id(const std::string& v) { hub_id_ = v; }
  const std::string& device_name() const { return device_name_; }
  void set_device_name(const std::string& v) { device_name_ = v; }

 private:
  Jid jid_;
  int priority_ = 0;
  Show show_ = SHOW_NONE;
  std::string status_;
  bool available_ = false;
  bool invisible_ = false;
  bool know_capabilities_ = false;
  bool phone_capability_ = false;
  bool fileshare_capability_ = false;
  bool pmuc_capability_ = false;
  bool video_capability_ = false;
  bool camera_capability_ = false;
  bool nhub_capability_ = false;
  bool is_google_client_ = false;
  bool is_norvo_device_ = false;
  std::string version_;
  std::string photo_hash_;
  std::string sent_time_;
  std::string hub_name_;
  std::string hub_id_;
  std::string device_name_;
};

// The hub's name and id that a hub's own Norvo element carries (taken from the settings, not
// from the record).
struct HubIdentity {
  std::string name;
  std::string id;
};

// The text of a show value in an outgoing "show" element; empty for SHOW_ONLINE and
// SHOW_OFFLINE, which send no show element ("offline" is no XMPP show value, and a server
// refuses the whole presence for it).
std::string ShowText(Status::Show show);
// The show value of an incoming "show" text.
Status::Show ShowFromText(const std::string& text);

// `text` cut to at most `max_bytes` without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, size_t max_bytes);

// The presence stanza for `status`; `stamp` is the delay stamp ("%Y%m%dT%H:%M:%S", UTC).
std::unique_ptr<XmlElement> BuildPresence(const Status& status, const HubIdentity& hub,
                                          const std::string& stamp);
// The current UTC time as a delay stamp.
std::string DelayStampNow();

// The record of a presence stanza from `from`.
Status ParsePresence(const XmlElement& presence, const Jid& from);

}  // namespace buzz
