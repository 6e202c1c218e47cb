// Signing in and out through the real window, against the test run's ejabberd, with a password
// account. The window deletes each finished session's thread object from its handler of the
// session's last event, and the monitor is restarted from inside the session's events: neither
// may hang.
#include <QTimer>

#include "app/NorvoDialogs.h"
#include "app/NorvoPasswordDialog.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoNativeInterface.h"
#include "client/NorvoJingleClientThread.h"
#include "tests/server/test_server.h"
#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

constexpr int kSignInMs = 60000;

class WindowSignInTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    std::string error;
    server_ = norvo_test::LoadTestServer(&error);
    ASSERT_TRUE(server_) << error;
    node_ = "winhub";
    server_->RunCtl("unregister " + node_ + " " + server_->domain);
    ASSERT_EQ(server_->RunCtl("register " + node_ + " " + server_->domain + " pw-" + node_), 0);
    SetUpWindowEnv({{"NORVO_XMPP_CA_FILE", server_->ca_file}});
  }
  void TearDown() override {
    if (server_) server_->RunCtl("unregister " + node_ + " " + server_->domain);
    WindowFixture::TearDown();
  }

  // Enters the account as the user does, through "Use a password account...".
  void EnterPasswordAccount(norvopc::NorvoPCMainForm* w) {
    w->modal_dialog_observer = [this](QDialog* d) {
      QTimer::singleShot(0, d, [this, d] {
        auto* p = static_cast<norvopc::NorvoPasswordDialog*>(d);
        p->textBoxJid->setText(QString::fromStdString(node_ + "@" + server_->domain));
        p->textBoxPassword->setText(QString::fromStdString("pw-" + node_));
        p->textBoxServer->setText(QString::fromStdString(server_->host));
        p->numericPort->setValue(server_->port);
        p->buttonOk->click();
      });
    };
    w->button_PasswordAccount->click();
    w->modal_dialog_observer = nullptr;
  }

  std::optional<norvo_test::TestServer> server_;
  std::string node_;
};

TEST_F(WindowSignInTest, TwentySignInsAndOutsThroughTheWindow) {
  NorvoGlobalContext::AddPublicFolderLocation(Folder("music"));
  auto w = MakeWindow();
  EnterPasswordAccount(w.get());
  ASSERT_TRUE(NorvoGlobalContext::IsAccountLinked());
  EXPECT_EQ(w->button_LinkAccount->text(), QStringLiteral("Unlink Norvo Hub..."));
  std::vector<int> events;
  w->event_observer = [&](int code) { events.push_back(code); };

  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    events.clear();
    w->buttonSignIn->click();  // the first round rebuilds the library first
    ASSERT_TRUE(SpinUntil([&] { return w->bSignedIn; }, kSignInMs));
    EXPECT_EQ(w->buttonSignIn->text(), QStringLiteral("Sign out"));
    EXPECT_FALSE(w->buttonAddShareFolder->isEnabled());
    w->buttonSignIn->click();
    ASSERT_TRUE(SpinUntil([&] { return w->client_thread() == nullptr; }, kSignInMs));
    // Signed in, signed out (the core client may report the sign-out twice), destroyed.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), NorvoEvent_Client_SignedIn);
    EXPECT_EQ(events.back(), NorvoEvent_Client_Destroyed);
    for (size_t i = 1; i + 1 < events.size(); ++i)
      EXPECT_EQ(events[i], NorvoEvent_Client_SignedOut);
    EXPECT_EQ(w->buttonSignIn->text(), QStringLiteral("Sign in"));
    EXPECT_TRUE(w->buttonAddShareFolder->isEnabled());
    EXPECT_TRUE(boxes_.empty());
  }
  EXPECT_EQ(sounds_.size(), 20u);

  // A wrong password: the refusal box, and the window is ready again.
  NorvoGlobalContext::Instance()->accountPassword = "wrong";
  w->buttonSignIn->click();
  ASSERT_TRUE(SpinUntil([&] { return w->client_thread() == nullptr; }, kSignInMs));
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_[0].caption, QStringLiteral("Login failed!"));
  EXPECT_FALSE(w->bSignedIn);
  EXPECT_TRUE(w->buttonSignIn->isEnabled());

  // Unlinking a password account forgets it.
  boxes_.clear();
  w->button_LinkAccount->click();
  EXPECT_FALSE(NorvoGlobalContext::IsAccountLinked());
  EXPECT_TRUE(NorvoGlobalContext::Instance()->accountPassword.empty());
  EXPECT_EQ(w->button_LinkAccount->text(), QStringLiteral("Link Norvo Hub..."));
}

}  // namespace
}  // namespace window_test
