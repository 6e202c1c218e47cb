// Any message a device sends the hub: quote conversion, JSON, access control and the action
// table. Whatever the request, every reply the hub sends must stay readable by a device (valid
// JSON after the quote conversion) and name its action.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "client-core/NorvoBrowseReply.h"
#include "client-core/NorvoHubDispatcher.h"
#include "client-core/NorvoMediaItem.h"
#include "client-core/nhubtasks.h"
#include "messaging/xmpp/constants.h"

namespace {

// A stub hub with a fixed owner and one friend; every reply passes through Send, which aborts on a
// reply that does not parse or lacks a string "action", so the fuzzer reports it.
class FuzzHub : public NorvoHubServices {
 public:
  std::string OwnerAccount() override { return "owner@localhost"; }
  bool FriendAccessAllowed() override { return friends; }
  bool IsFriend(const std::string& bare) override { return bare == "pal@localhost"; }
  std::string DatabaseChecksum() override { return "9e107d9d372bb6826bd81d3542a419d6"; }
  std::string BrowseReply(const std::string& uri) override {
    std::ostringstream out;
    NorvoWinUtilities::GenerateJsonMsg({}, uri.empty() ? norvo::kRootUri : uri, out);
    return out.str();
  }
  std::unique_ptr<norvo::NorvoMediaItem> LocateItem(const std::string& jid,
                                                    const std::string& uri) override {
    // The first character of the uri picks the path: '0' sends a denial reply, which Send checks
    // too, 'f' gives a folder, and anything else gives a plain item.
    if (uri[0] == '0') {
      Send(jid, "result", NorvoHubDispatcher::PlayAccessDeniedReply(uri));
      return nullptr;
    }
    auto item = std::make_unique<norvo::NorvoMediaItem>();
    item->SetFolder(uri[0] == 'f');
    return item;
  }
  int AdmitPlay(const std::string&, const norvo::NorvoMediaItem&, const std::string&,
                const std::string&) override {
    return admission;
  }
  void ShareDatabase(const buzz::Jid&) override {}
  bool Send(const std::string&, const std::string&, const std::string& message) override {
    Json::Value v;
    std::string error;
    if (!NorvoHubDispatcher::ParseMessage(message, &v, &error) || !v["action"].isString()) {
      std::abort();
    }
    return true;
  }
  bool friends = false;
  int admission = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  // The same bytes are dispatched as if sent from the owner, a friend and a stranger, so each
  // access path sees them.
  for (const char* from : {"owner@localhost/phone", "pal@localhost/phone", "who@localhost/x"}) {
    FuzzHub hub;
    // The input size sets friend access and the admission result, so inputs of different lengths
    // cover the combinations; for example, size 4 gives friends on and admission 1.
    hub.friends = size % 2 == 0;
    hub.admission = static_cast<int>(size % 3);
    // Through the envelope, as the request task receives it.
    auto iq = buzz::BuildNHubIq("owner@localhost/norvo.pc", "get", "id", message);
    // Setting the sender after building lets the envelope parser see the chosen sender instead of
    // the builder's own address.
    iq->SetAttr(buzz::QN_FROM, from);
    buzz::NHubEnvelope envelope;
    std::string why;
    if (buzz::ParseNHubIq(*iq, &envelope, &why)) {
      NorvoHubDispatcher::Dispatch(hub, envelope.from, envelope.message);
    }
  }
  // The released-sid extractor must never return more than kMaxNHubSidChars, whatever the message.
  if (buzz::ExtractReleasedSid(message).size() > buzz::kMaxNHubSidChars) std::abort();
  return 0;
}
