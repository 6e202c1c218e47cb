// Signing in and out through the real window, against the test run's ejabberd, with a password
// account. The window deletes each finished session's thread object from its handler of the
// session's last event, and the monitor is restarted from inside the session's events: neither
// may hang.
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <cctype>
#include <thread>

#include "app/NorvoAuthDialog.h"
#include "app/NorvoDialogs.h"
#include "app/NorvoPasswordDialog.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoNativeInterface.h"
#include "client/NorvoJingleClientThread.h"
#include "tests/common/run_command.h"
#include "tests/library/library_fixture.h"
#include "tests/server/test_server.h"
#include "tests/window/test_web_server.h"
#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

constexpr int kSignInMs = 60000;

class WindowSignInTest : public WindowFixture {
 protected:
  // The server's control tool runs in the test's own environment, before the window's private
  // folders replace HOME.
  void SetUp() override {
    std::string error;
    server_ = norvo_test::LoadTestServer(&error);
    ASSERT_TRUE(server_) << error;
    // An account per test: the cases run in parallel and would take each other's sessions.
    node_ = "win";
    for (const char* c = ::testing::UnitTest::GetInstance()->current_test_info()->name();
         *c != '\0' && node_.size() < 24; ++c) {
      if (std::isupper(static_cast<unsigned char>(*c)))
        node_ += static_cast<char>(std::tolower(*c));
    }
    server_->RunCtl("unregister " + node_ + " " + server_->domain);
    ASSERT_EQ(server_->RunCtl("register " + node_ + " " + server_->domain + " pw-" + node_), 0);
    ASSERT_EQ(
        server_->RunCtl("oauth_issue_token " + node_ + "@" + server_->domain + " 3600 sasl_auth",
                        &token_),
        0);
    token_ = token_.substr(0, token_.find_first_of(" \t\n"));
    WindowFixture::SetUp();
    SetUpWindowEnv({{"NORVO_XMPP_CA_FILE", server_->ca_file}});
  }
  void TearDown() override {
    WindowFixture::TearDown();
    if (server_) server_->RunCtl("unregister " + node_ + " " + server_->domain);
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
  std::string token_;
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

// The whole way a user goes: link the account at the provider, add a folder, scan, sign in with
// the provider's token (X-OAUTH2), see a device stream and stop, sign out.
TEST_F(WindowSignInTest, LinkAddScanSignInAndSeeADevice) {
  const std::string& token = token_;
  ASSERT_NE(TestCertificates::Get(), nullptr);
  TestProvider provider;
  ASSERT_TRUE(provider.server().ok());
  provider.access_token = token;
  provider.email = node_ + "@" + server_->domain;
  auto env = provider.Environment();
  env["NORVO_XMPP_CA_FILE"] = server_->ca_file;
  env["NORVO_XMPP_SERVER"] = server_->host + ":" + std::to_string(server_->port);
  SetUpWindowEnv(env);

  auto w = MakeWindow();
  w->show();
  int scans = 0;
  w->modal_dialog_observer = [&](QDialog* d) {
    if (auto* auth = dynamic_cast<norvopc::NorvoAuthDialog*>(d)) {
      provider.ApproveInBrowser(QUrl(auth->consentUrl));
    } else {
      ++scans;
    }
  };
  w->button_LinkAccount->click();
  ASSERT_TRUE(NorvoGlobalContext::IsAccountLinked());
  EXPECT_EQ(w->label_AccountName->text(), QString::fromStdString(provider.email));

  const std::string song = Folder("music") + "/01 Night drive.mp3";
  library_test::CopySine("5.0", song);
  chosen_folder_ = QString::fromStdString(Folder("music"));
  w->buttonAddShareFolder->click();
  w->btnScanFiles->click();
  EXPECT_EQ(scans, 1);

  w->buttonSignIn->click();
  ASSERT_TRUE(SpinUntil([&] { return w->bSignedIn; }, kSignInMs))
      << (boxes_.empty() ? std::string()
                         : boxes_[0].caption.toStdString() + " / " + boxes_[0].text.toStdString());
  EXPECT_EQ(scans, 1);  // the library was up to date: no second rebuild
  EXPECT_TRUE(boxes_.empty());

  // A phone of the same account plays the song: `norvo device play`, as its own process. The
  // list shows it while the hub serves it and drops it once the song is over; every row shown
  // is recorded as it appears (a short song may come and go between two looks).
  struct Row {
    QString jid, user, device, file;
  };
  std::vector<Row> rows;
  auto* list = w->listViewStreamingDevices;
  QObject::connect(
      list->model(), &QAbstractItemModel::rowsInserted, list,
      [&](const QModelIndex&, int first, int last) {
        for (int i = first; i <= last; ++i) {
          const QTreeWidgetItem* r = list->topLevelItem(i);
          rows.push_back({r->data(0, Qt::UserRole).toString(), r->text(0), r->text(1), r->text(2)});
        }
      });
  const std::string owner = node_ + "@" + server_->domain;
  std::atomic<bool> played{false};
  norvo_test::CommandRun play{};
  std::thread phone([&] {
    play =
        norvo_test::RunCommand(std::string("'") + NORVO_TOOL + "' device play --jid " + owner +
                               " --token " + token + " --out /dev/null " + library_test::Md5(song));
    played = true;
  });
  // The device's presence goes at its sign-out: the list is empty by then at the latest.
  const bool ended = SpinUntil(
      [&] { return played.load() && !rows.empty() && list->topLevelItemCount() == 0; }, kSignInMs);
  SpinUntil([&] { return played.load(); }, kSignInMs);
  phone.join();
  ASSERT_EQ(play.status, 0) << play.out;
  EXPECT_TRUE(ended) << "rows seen: " << rows.size()
                     << ", listed now: " << list->topLevelItemCount();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].jid.startsWith(QString::fromStdString(owner + "/norvo-device-")))
      << rows[0].jid.toStdString();
  EXPECT_EQ(rows[0].device, QStringLiteral("norvo device tool"));
  EXPECT_EQ(rows[0].file, QString::fromStdString(song));
  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("User Name"));
  EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Device"));
  EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("File Name"));
  w->buttonSignIn->click();
  ASSERT_TRUE(SpinUntil([&] { return w->client_thread() == nullptr; }, kSignInMs));
  EXPECT_FALSE(w->bSignedIn);
  EXPECT_GE(provider.token_requests, 2);  // the code, then the refresh token at sign-in
}

}  // namespace
}  // namespace window_test
