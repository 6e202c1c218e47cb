// A device that acts by hand, below its stream session client: it accepts an offer at the Jingle
// level only, opens channels and writes on them what it likes, sends raw stanzas and records the
// IQ answers. What hostile or unusual devices do, for the hub stream tests.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/http/httpcommon.h"
#include "messaging/p2p/pseudotcpchannel.h"
#include "messaging/session/session.h"
#include "messaging/session/sharedescription.h"
#include "messaging/xmpp/xmlelement.h"
#include "messaging/xmpp/xmpptask.h"
#include "tests/protocol/hub_fixture.h"

namespace hub_test {

// A device's request to play `uri` from the start, without a preview.
inline std::string PlayRequest(const std::string& uri) {
  return "{'action':'play','category':'music','control':'start','uri':'" + uri +
         "','start':'0','need_preview':'0'}";
}

// Runs `work` on the client thread of `client` and waits for it.
template <class F>
auto OnClient(NorvoCoreClient& client, F work) -> decltype(work()) {
  std::packaged_task<decltype(work())()> task(std::move(work));
  auto result = task.get_future();
  client.RunOnClientThread([&task] { task(); });
  return result.get();
}

// A channel that a device opens by hand in a session it accepted by hand, with the bytes of a
// request written on it as they are: what a hostile or unusual device does. It reads the answer
// until `read_limit` bytes have come, then stops reading (the hub's sending then blocks). Lives
// on the device's client thread; the test thread reads what it recorded.
class ManualChannel : public sigslot::has_slots<> {
 public:
  ManualChannel(cricket::Session* session, const std::string& name, std::string request,
                size_t read_limit = SIZE_MAX)
      : out_(std::move(request)), read_limit_(read_limit) {
    std::vector<std::unique_ptr<buzz::XmlElement>> info;
    info.push_back(
        std::make_unique<buzz::XmlElement>(buzz::QName(cricket::NS_GOOGLE_SHARE, "channel")));
    info.back()->SetAttr(buzz::QN_NAME, name);
    session->SendInfoMessage(std::move(info));
    channel_ = session->CreateChannel(name);
    channel_->SignalEvent.connect(this, &ManualChannel::OnEvent);
    Flush();
  }
  cricket::PseudoTcpChannel* channel() { return channel_.get(); }
  void Drop() { channel_.reset(); }

  // The answer so far.
  std::string received() const {
    std::string all;
    for (const std::string& chunk : chunks.Get()) all += chunk;
    return all;
  }
  void WaitForBytes(size_t n) const {
    chunks.WaitFor([n](const std::vector<std::string>& v) {
      size_t got = 0;
      for (const auto& chunk : v) got += chunk.size();
      return got >= n;
    });
  }

  Recorded<std::string> chunks;
  Recorded<int> ended;  // once: 0 for the end of stream, the error otherwise

 private:
  void OnEvent(talk_base::StreamInterface*, int events, int error) {
    if (events & talk_base::SE_WRITE) Flush();
    if (events & talk_base::SE_READ) Drain();
    if (events & talk_base::SE_CLOSE) End(error == 0 ? -1 : error);
  }
  void Flush() {
    while (!out_.empty()) {
      size_t n = 0;
      if (channel_->Write(out_.data(), out_.size(), &n, nullptr) != talk_base::SR_SUCCESS) return;
      out_.erase(0, n);
    }
  }
  void Drain() {
    char buffer[16 * 1024];
    while (taken_ < read_limit_) {
      size_t n = 0;
      int error = 0;
      const talk_base::StreamResult r = channel_->Read(buffer, sizeof(buffer), &n, &error);
      if (r == talk_base::SR_BLOCK) return;
      if (r != talk_base::SR_SUCCESS) {
        End(r == talk_base::SR_EOS ? 0 : (error == 0 ? -1 : error));
        return;
      }
      taken_ += n;
      chunks.Add(std::string(buffer, n));
    }
  }
  void End(int how) {
    if (done_) return;
    done_ = true;
    ended.Add(how);
  }

  std::unique_ptr<cricket::PseudoTcpChannel> channel_;
  std::string out_;
  size_t read_limit_;
  size_t taken_ = 0;
  bool done_ = false;
};

// Accepts the hub's offer `sid` at the Jingle level only (no download starts); the source path
// of the offer in *source.
inline cricket::Session* AcceptByHand(Device& device, const std::string& sid, std::string* source) {
  return OnClient(device.client(), [&]() -> cricket::Session* {
    cricket::NorvoMediaStreamSession* share = device.client().GetStreamSessionClien()->Find(sid);
    if (share == nullptr || share->session() == nullptr) return nullptr;
    cricket::Session* session = share->session();
    const auto* offer =
        dynamic_cast<const cricket::FileShareContent*>(session->remote_description());
    *source = offer->description.source_path;
    auto answer = std::make_unique<cricket::FileShareContent>();
    answer->description.manifest = offer->description.manifest;
    answer->description.supports_http = true;
    session->SendTransportAccept();
    session->Accept(std::move(answer));
    return session;
  });
}

// The song's name in an offer: the only item of its manifest.
inline std::string OfferedName(Device& device, const std::string& sid) {
  return OnClient(device.client(), [&] {
    return device.client().GetStreamSessionClien()->Find(sid)->manifest().item(0).name;
  });
}

// Every IQ answer a device receives, as "id type condition".
class IqAnswers : public buzz::XmppTask {
 public:
  IqAnswers(talk_base::TaskParent* parent, Recorded<std::string>* answers)
      : buzz::XmppTask(parent, buzz::XmppEngine::HL_PEEK), answers_(answers) {}
  bool HandleStanza(const buzz::XmlElement* stanza) override {
    if (stanza->Name() != buzz::QN_IQ) return false;
    const std::string& type = stanza->Attr(buzz::QN_TYPE);
    if (type != "result" && type != "error") return false;
    std::string condition;
    if (const buzz::XmlElement* error = stanza->FirstNamed(buzz::QN_ERROR)) {
      if (const buzz::XmlElement* c = error->FirstElement()) condition = c->Name().LocalPart();
    }
    answers_->Add(stanza->Attr(buzz::QN_ID) + " " + type + " " + condition);
    return false;
  }
  int ProcessStart() override { return STATE_BLOCKED; }

 private:
  Recorded<std::string>* answers_;
};

// Sends `xml` (an IQ set to the hub, with id `id`) from the device and waits for its answer.
inline std::string AskRaw(Device& device, Recorded<std::string>* answers, const std::string& id,
                          const std::string& xml) {
  OnClient(device.client(),
           [&] { device.client().xmpp_client()->SendStanza(buzz::XmlElement::ForStr(xml).get()); });
  std::string answer;
  answers->WaitFor([&](const std::vector<std::string>& all) {
    for (const std::string& a : all) {
      if (a.rfind(id + " ", 0) == 0) answer = a.substr(id.size() + 1);
    }
    return !answer.empty();
  });
  return answer;
}

// A device streaming a song by hand: it asked for it, accepted the offer, sent the GET on its
// own channel and has read `bytes` of the answer, and reads no more.
struct HandStream {
  std::string sid;
  cricket::Session* session = nullptr;
  std::unique_ptr<ManualChannel> channel;
};

inline HandStream StreamByHand(Host& hub, Device& device, const std::string& hub_jid,
                               const std::string& song, size_t bytes) {
  HandStream s;
  WaitForStatus(hub, device.jid(), true);
  device.Send(hub_jid, PlayRequest(song));
  s.sid = WaitForOffer(device.host);
  std::string source;
  s.session = AcceptByHand(device, s.sid, &source);
  if (s.session == nullptr) return s;
  const std::string request = "GET " + source + talk_base::UrlEncode(OfferedName(device, s.sid)) +
                              " HTTP/1.1\r\nHost: hub\r\n\r\n";
  s.channel = OnClient(device.client(), [&] {
    return std::make_unique<ManualChannel>(s.session, "private-1", request, bytes);
  });
  s.channel->WaitForBytes(bytes);
  return s;
}

}  // namespace hub_test
