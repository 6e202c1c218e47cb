/*
 * Runs two SessionManager instances, a hub and a device, against each other on one signaling
 * thread, so share sessions can be driven end to end without a server. Network relays each
 * outgoing stanza by posting a sender-stamped copy to the current thread, so nothing arrives until
 * RunUntil turns the loop. ShareClient records each session's creation, destruction and state
 * names, and opens a PseudoTcpChannel when an info message names one. The fixture builds the
 * worker thread, both managers, their clients and the Network in SetUp. Offer starts a real offer
 * from the hub; Inject hands the hub a hand-written stanza and summarizes what it answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/base/thread.h"
#include "messaging/p2p/pseudotcpchannel.h"
#include "messaging/p2p/workerthread.h"
#include "messaging/session/sessionmanager.h"
#include "messaging/session/sharedescription.h"
#include "messaging/xmpp/constants.h"
#include "tests/common/run_loop.h"

namespace cricket {
namespace {

// Sender addresses that Network stamps on stanzas; Offer uses kHub as the hub's local name and
// kDevice as the peer.
const char kHub[] = "hub@example.com/norvo";
const char kDevice[] = "hub@example.com/phone";

// Turns `loop` until `done` holds or `limit` passes, and returns RunLoopUntil's result, which
// every caller asserts true.
bool RunUntil(talk_base::Thread* loop, const std::function<bool()>& done,
              std::chrono::seconds limit = std::chrono::seconds(120)) {
  return norvo_test::RunLoopUntil(loop, done, limit);
}

// A client of the share content that records what happens to its sessions.
class ShareClient : public SessionClient, public sigslot::has_slots<> {
 public:
  // On a bad description ParseShareDescription has filled error->text and `content` is left as it
  // was, because the move happens only after success.
  bool ParseContent(SignalingProtocol, const buzz::XmlElement& element,
                    std::unique_ptr<ContentDescription>* content, ParseError* error) override {
    auto share = std::make_unique<FileShareContent>();
    if (!ParseShareDescription(element, &share->description, &error->text)) return false;
    *content = std::move(share);
    return true;
  }
  // The static_cast relies on every content written through this client being a FileShareContent,
  // which is what ParseContent and Song produce.
  bool WriteContent(SignalingProtocol, const ContentDescription& content,
                    std::unique_ptr<buzz::XmlElement>* element, WriteError*) override {
    *element = WriteShareDescription(static_cast<const FileShareContent&>(content).description);
    return true;
  }
  // received_initiate is true on the side that was offered the session (the device) and false on
  // the side that created it (the hub); the tests check both. Connecting here means every later
  // state change and info message is seen.
  void OnSessionCreate(Session* session, bool received_initiate) override {
    sessions.push_back(session);
    received.push_back(received_initiate);
    session->SignalState.connect(this, &ShareClient::OnState);
    session->SignalInfoMessage.connect(this, &ShareClient::OnInfo);
  }
  void OnSessionDestroy(Session* session) override {
    destroyed.push_back(session->id());
    // Dropping the pointer keeps `sessions` free of destroyed sessions; `destroyed` keeps only the
    // id, since the Session itself is about to go.
    std::erase(sessions, session);
  }
  // Names rather than enum values are kept so expectations read as the same strings StateName
  // prints.
  void OnState(Session*, Session::State state) { states.push_back(Session::StateName(state)); }
  // Each share "channel" element opens a channel of that name on this side, matching the one the
  // sender opens itself; a later element replaces, and so releases, the channel held before.
  void OnInfo(Session* session, const std::vector<std::shared_ptr<const buzz::XmlElement>>& info) {
    for (const auto& e : info) {
      if (e->Name() == buzz::QName(NS_GOOGLE_SHARE, "channel")) {
        channel = session->CreateChannel(e->Attr(buzz::QN_NAME));
      }
    }
  }

  std::vector<Session*> sessions;
  std::vector<bool> received;
  std::vector<std::string> destroyed;
  std::vector<std::string> states;
  // Owned by the client, so TearDown must release it before the managers whose sessions it belongs
  // to.
  std::unique_ptr<PseudoTcpChannel> channel;
};

// Carries stanzas between the two managers as a server would: later, with the sender stamped.
class Network : public sigslot::has_slots<>, public talk_base::MessageHandler {
 public:
  // Both managers feed one handler; OnOutgoing tells the direction apart by comparing the sender
  // with hub_.
  Network(SessionManager* hub, SessionManager* device) : hub_(hub), device_(device) {
    hub->SignalOutgoingMessage.connect(this, &Network::OnOutgoing);
    device->SignalOutgoingMessage.connect(this, &Network::OnOutgoing);
  }
  // Removes this handler's undelivered posts so none is handled after the Network is gone.
  ~Network() override { talk_base::Thread::Current()->Clear(this); }

  void OnOutgoing(SessionManager* from, const buzz::XmlElement* stanza) {
    // The copy is what gets stamped, logged and posted, so the sender's own stanza is not
    // modified.
    auto copy = std::make_unique<buzz::XmlElement>(*stanza);
    copy->SetAttr(buzz::QN_FROM, from == hub_ ? kHub : kDevice);
    // Logged before the drop check, so Summary also covers stanzas that are held back.
    log.push_back(copy->Str());
    // While set, the hub's stanzas stop here, letting a test inspect them or answer them itself.
    if (from == hub_ && drop_from_hub) {
      answers_to_hub.push_back(std::move(copy));
      return;
    }
    auto* data = new talk_base::TypedMessageData<std::shared_ptr<buzz::XmlElement>>(
        std::shared_ptr<buzz::XmlElement>(std::move(copy)));
    // The message id carries the direction: 1 means the hub sent it, so OnMessage hands it to the
    // device; 0 means the reverse. Posting defers delivery to a later loop turn, as a server
    // would.
    talk_base::Thread::Current()->Post(this, from == hub_ ? 1 : 0, data);
  }
  void OnMessage(talk_base::Message* msg) override {
    auto* data = static_cast<talk_base::TypedMessageData<std::shared_ptr<buzz::XmlElement>>*>(
        msg->pdata.get());
    SessionManager* to = msg->message_id == 1 ? device_ : hub_;
    const buzz::XmlElement& stanza = *data->data();
    // A set is a request for the receiver; anything else, a result or an error, is taken as the
    // answer to a request the receiver sent.
    if (stanza.Attr(buzz::QN_TYPE) == "set") {
      to->OnIncomingMessage(stanza);
    } else {
      to->OnIncomingResponse(stanza);
    }
  }
  // The session types and answers seen, in order: "initiate", "result", "error:item-not-found".
  std::vector<std::string> Summary() const {
    // Reparses each logged string. A set yields its session element's type, an error yields the
    // local name of the error element's first child, and any other stanza yields its type: <iq
    // type='error'><error type='cancel'><item-not-found/></error></iq> becomes
    // "error:item-not-found".
    std::vector<std::string> out;
    for (const std::string& text : log) {
      auto e = buzz::XmlElement::ForStr(text);
      const std::string& type = e->Attr(buzz::QN_TYPE);
      if (type == "set") {
        out.push_back(e->FirstElement()->Attr(buzz::QN_TYPE));
      } else if (type == "error") {
        out.push_back("error:" + e->FirstElement()->FirstElement()->Name().LocalPart());
      } else {
        out.push_back(type);
      }
    }
    return out;
  }

  std::vector<std::string> log;
  // With this set, what the hub sends is kept here instead of delivered.
  bool drop_from_hub = false;
  std::vector<std::unique_ptr<buzz::XmlElement>> answers_to_hub;

 private:
  SessionManager* hub_;
  SessionManager* device_;
};

class SessionManagerTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE leaves SetUp at once if the worker fails to start, so no manager is built on a
  // stopped thread.
  void SetUp() override {
    ASSERT_TRUE(worker_.Start());
    TransportConfig config;
    // Only the loopback address is offered, so candidates point at this machine.
    config.local_addresses = {"127.0.0.1"};
    hub_ = std::make_unique<SessionManager>(&worker_, config);
    device_ = std::make_unique<SessionManager>(&worker_, config);
    // Registers each client under NS_GOOGLE_SHARE so sessions of that content type reach it.
    hub_->AddClient(NS_GOOGLE_SHARE, &hub_client_);
    device_->AddClient(NS_GOOGLE_SHARE, &device_client_);
    // Created last because it connects to signals of both managers.
    network_ = std::make_unique<Network>(hub_.get(), device_.get());
  }
  // Channels go first, then the Network, which clears its queued stanzas and stops pointing at the
  // managers, and only then the managers themselves.
  void TearDown() override {
    hub_client_.channel.reset();
    device_client_.channel.reset();
    network_.reset();
    hub_.reset();
    device_.reset();
  }

  // Each call returns a fresh but equal content, so tests compare received descriptions against
  // Song()->description.
  static std::unique_ptr<FileShareContent> Song() {
    auto content = std::make_unique<FileShareContent>();
    content->description.manifest.AddMusic("song.mp3", 4000000, 310, 240, 128000, 44100, 2, 240);
    content->description.supports_http = true;
    content->description.source_path = "/temporary/0123456789abcdef0123456789abcdef/";
    return content;
  }

  // The hub offers a song; returns the hub's session once the device has it.
  Session* Offer() {
    Session* session = hub_->CreateSession(kHub, NS_GOOGLE_SHARE);
    EXPECT_TRUE(session->Initiate(kDevice, Song()));
    // The device learns of the session only once the initiate has crossed the Network on a loop
    // turn.
    EXPECT_TRUE(RunUntil(&signaling_, [&] { return !device_client_.sessions.empty(); }));
    return session;
  }

  // Gives `stanza` to the hub as if `from` had sent it; returns the answer's summary.
  std::string Inject(const std::string& stanza) {
    // Holding back the hub's output keeps its answers from reaching the device, and clearing the
    // log limits the summary to this one stanza.
    network_->drop_from_hub = true;
    network_->answers_to_hub.clear();
    network_->log.clear();
    hub_->OnIncomingMessage(*buzz::XmlElement::ForStr(stanza));
    network_->drop_from_hub = false;
    std::string out;
    for (const std::string& s : network_->Summary()) out += (out.empty() ? "" : " ") + s;
    return out;
  }

  // The AutoThread is what Thread::Current returns for Network's posts and what RunUntil turns; as
  // the first member it is destroyed last.
  talk_base::AutoThread signaling_;
  WorkerThread worker_;
  ShareClient hub_client_;
  ShareClient device_client_;
  std::unique_ptr<SessionManager> hub_;
  std::unique_ptr<SessionManager> device_;
  std::unique_ptr<Network> network_;
};

TEST_F(SessionManagerTest, ASongSessionFromInitiateToTerminate) {
  Session* hub_session = Offer();
  ASSERT_EQ(device_client_.sessions.size(), 1u);
  Session* device_session = device_client_.sessions[0];
  // Only the side offered the session received an initiate.
  EXPECT_TRUE(device_client_.received[0]);
  EXPECT_FALSE(hub_client_.received[0]);
  EXPECT_EQ(device_session->id(), hub_session->id());
  EXPECT_EQ(device_session->remote_name(), kHub);
  EXPECT_EQ(device_session->initiator_name(), kHub);
  EXPECT_FALSE(device_session->initiator());
  EXPECT_EQ(static_cast<const FileShareContent*>(device_session->remote_description())->description,
            Song()->description);

  // The device accepts and opens a channel, as a device fetching a song does.
  EXPECT_TRUE(device_session->SendTransportAccept());
  EXPECT_TRUE(device_session->Accept(Song()));
  std::vector<std::unique_ptr<buzz::XmlElement>> info;
  info.push_back(std::make_unique<buzz::XmlElement>(buzz::QName(NS_GOOGLE_SHARE, "channel")));
  info.back()->SetAttr(buzz::QN_NAME, "private-1");
  EXPECT_TRUE(device_session->SendInfoMessage(std::move(info)));
  // The hub opens its own "private-1" channel when the info message reaches ShareClient::OnInfo;
  // the device opens its end directly.
  std::unique_ptr<PseudoTcpChannel> device_channel = device_session->CreateChannel("private-1");
  ASSERT_TRUE(device_channel);
  ASSERT_TRUE(RunUntil(&signaling_, [&] {
    return hub_client_.channel && hub_client_.channel->GetState() == talk_base::SS_OPEN &&
           device_channel->GetState() == talk_base::SS_OPEN;
  }));
  const std::string request = "GET /temporary/x/song.mp3 HTTP/1.1\r\n\r\n";
  size_t written = 0;
  ASSERT_EQ(device_channel->Write(request.data(), request.size(), &written, nullptr),
            talk_base::SR_SUCCESS);
  std::string got;
  // Reads until Read stops returning SR_SUCCESS, appending across loop turns until the whole
  // request has arrived.
  ASSERT_TRUE(RunUntil(&signaling_, [&] {
    char buffer[256];
    size_t n = 0;
    while (hub_client_.channel->Read(buffer, sizeof(buffer), &n, nullptr) ==
           talk_base::SR_SUCCESS) {
      got.append(buffer, n);
    }
    return got.size() >= request.size();
  }));
  EXPECT_EQ(got, request);

  // The hub ends it; both sides destroy their session on a later turn, not at once.
  EXPECT_TRUE(hub_session->Terminate("success"));
  // Terminate does not remove the session at once; it stays findable until a later turn.
  EXPECT_EQ(hub_->GetSession(hub_session->id()), hub_session);
  // The id is copied now because hub_session is destroyed during the wait below.
  const std::string sid = hub_session->id();
  ASSERT_TRUE(RunUntil(
      &signaling_, [&] { return hub_->session_count() == 0 && device_->session_count() == 0; }));
  EXPECT_EQ(hub_client_.destroyed, std::vector<std::string>{sid});
  EXPECT_EQ(device_client_.destroyed, std::vector<std::string>{sid});
  EXPECT_EQ(hub_client_.states,
            (std::vector<std::string>{"STATE_SENTINITIATE", "STATE_RECEIVEDACCEPT",
                                      "STATE_SENTTERMINATE", "STATE_DEINIT"}));
  EXPECT_EQ(device_client_.states,
            (std::vector<std::string>{"STATE_RECEIVEDINITIATE", "STATE_SENTACCEPT",
                                      "STATE_RECEIVEDTERMINATE", "STATE_DEINIT"}));
  // Every set was answered with a result; candidates went in the Gingle form.
  const std::vector<std::string> summary = network_->Summary();
  // Each summary entry is either a result or something else; none of the others may start with
  // "error", and there must be as many of them as results.
  size_t sets = 0, results = 0;
  for (const std::string& s : summary) {
    if (s == "result") {
      ++results;
    } else {
      ++sets;
      // rfind with position 0 tests whether `s` starts with "error".
      EXPECT_NE(s.rfind("error", 0), 0u) << s;
    }
  }
  EXPECT_EQ(sets, results);
  EXPECT_NE(std::find(summary.begin(), summary.end(), "candidates"), summary.end());
  EXPECT_NE(std::find(summary.begin(), summary.end(), "transport-accept"), summary.end());
}

TEST_F(SessionManagerTest, ARejectedOfferEndsOnBothSides) {
  Session* hub_session = Offer();
  EXPECT_TRUE(device_client_.sessions[0]->Reject("decline"));
  const std::string sid = hub_session->id();
  ASSERT_TRUE(RunUntil(
      &signaling_, [&] { return hub_->session_count() == 0 && device_->session_count() == 0; }));
  // The device's reject is followed by a terminate, so the hub records both before its session is
  // torn down.
  EXPECT_EQ(hub_client_.states,
            (std::vector<std::string>{"STATE_SENTINITIATE", "STATE_RECEIVEDREJECT",
                                      "STATE_RECEIVEDTERMINATE", "STATE_DEINIT"}));
  EXPECT_EQ(device_client_.states,
            (std::vector<std::string>{"STATE_RECEIVEDINITIATE", "STATE_SENTREJECT",
                                      "STATE_SENTTERMINATE", "STATE_DEINIT"}));
}

TEST_F(SessionManagerTest, AnErrorAnswerEndsTheSession) {
  // The device went offline: the server answers the initiate with an error.
  network_->drop_from_hub = true;
  Session* session = hub_->CreateSession(kHub, NS_GOOGLE_SHARE);
  ASSERT_TRUE(session->Initiate(kDevice, Song()));
  // Only the initiate has been sent, and it was held back rather than delivered.
  ASSERT_EQ(network_->answers_to_hub.size(), 1u);
  // Built from the held initiate so the error carries that request's id, then stamped as coming
  // from the device.
  auto error = BuildIqError(*network_->answers_to_hub[0], "cancel", "service-unavailable");
  error->SetAttr(buzz::QN_FROM, kDevice);
  // Accepted because the hub is waiting for an answer to that initiate; the error moves the
  // session to STATE_SENTTERMINATE.
  EXPECT_TRUE(hub_->OnIncomingResponse(*error));
  EXPECT_EQ(session->error(), Session::ERROR_RESPONSE);
  EXPECT_EQ(session->state(), Session::STATE_SENTTERMINATE);
  ASSERT_TRUE(RunUntil(&signaling_, [&] { return hub_->session_count() == 0; }));
  // An answer nobody waits for is not ours.
  EXPECT_FALSE(hub_->OnIncomingResponse(*error));
}

TEST_F(SessionManagerTest, HostileMessagesGetClearAnswers) {
  Session* session = Offer();
  const std::string sid = session->id();
  const std::string share = NS_GOOGLE_SHARE;
  // Builds a set to the hub carrying a session element with the given type, id, initiator and
  // body; every case uses the same iq id.
  auto set = [](const std::string& from, const std::string& type, const std::string& id,
                const std::string& initiator, const std::string& body) {
    return "<iq xmlns='jabber:client' type='set' id='x1' to='" + std::string(kHub) + "' from='" +
           from + "'><session xmlns='http://www.google.com/session' type='" + type + "' id='" + id +
           "' initiator='" + initiator + "'>" + body + "</session></iq>";
  };
  struct Case {
    const char* what;
    std::string stanza;
    const char* answer;
  };
  // The known session's id is `sid` with kHub as initiator; mismatching the sender, session id or
  // initiator is treated as an unknown session, while a new initiate must name its sender as
  // initiator.
  const Case cases[] = {
      {"unknown type", set(kDevice, "modify", sid, kHub, ""), "error:bad-request"},
      {"unknown session", set(kDevice, "info", "999", kHub, ""), "error:item-not-found"},
      {"another sender", set("eve@example.com/x", "terminate", sid, kHub, "<success/>"),
       "error:item-not-found"},
      {"a wrong initiator", set(kDevice, "terminate", sid, kDevice, "<success/>"),
       "error:item-not-found"},
      {"candidates for a channel nobody opened",
       set(kDevice, "candidates", sid, kHub,
           "<candidate name='private-9' address='127.0.0.1' port='9' preference='1' "
           "username='abcdefghijklmnop' password='' protocol='udp' generation='0' "
           "type='local' network='0'/>"),
       "result"},
      {"a second initiate for a live session", set(kDevice, "initiate", sid, kDevice, ""),
       "error:bad-request"},
      {"an initiate claiming another initiator", set(kDevice, "initiate", "5", kHub, ""),
       "error:bad-request"},
      {"an initiate of unknown content",
       set(kDevice, "initiate", "6", kDevice, "<description xmlns='urn:x'/>"),
       "error:feature-not-implemented"},
      {"an initiate with a broken description",
       set(kDevice, "initiate", "7", kDevice,
           "<description xmlns='" + share + "'><manifest/></description>"),
       "result reject"},
      {"the peer rejects the offer", set(kDevice, "reject", sid, kHub, ""), "result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Inject(c.stanza), c.answer);
  }
  // Only the session Offer created exists; none of the injected initiates added one.
  EXPECT_EQ(hub_client_.sessions.size(), 1u);  // the broken initiates made no session
}

}  // namespace
}  // namespace cricket
