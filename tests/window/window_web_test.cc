// Account linking and the update check: the web exchanges against the tests' own HTTPS provider
// and update server on 127.0.0.1, and the window's sequences around them.
#include <QTimer>
#include <thread>

#include "app/NorvoAuthDialog.h"
#include "app/NorvoDialogs.h"
#include "app/NorvoStrings.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoWebAccount.h"
#include "client/NorvoJingleClientThread.h"
#include "tests/window/test_web_server.h"
#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

using norvopc::NorvoStrings;
using Mode = TestProvider::TokenMode;

QString S(const char* key) { return NorvoStrings::Get(key); }

// Runs `fn` on a worker thread (as the window does) while this thread serves the test servers.
template <typename F>
auto OffThread(F fn) {
  std::optional<decltype(fn())> result;
  std::thread t([&] { result.emplace(fn()); });
  SpinUntil([&] { return result.has_value(); }, 60000);
  t.join();
  return *result;
}

class WebTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    ASSERT_NE(TestCertificates::Get(), nullptr) << "openssl could not make the test CA";
    provider_ = std::make_unique<TestProvider>();
    ASSERT_TRUE(provider_->server().ok());
    update_ = std::make_unique<TestWebServer>(false, [this](const WebRequest& r) {
      ++update_requests_;
      if (r.Path() != "/webupdate.txt") return WebAnswer{404, "text/plain", "", ""};
      return WebAnswer{200, "text/plain", update_doc_, ""};
    });
    auto env = provider_->Environment();
    env["NORVO_UPDATE_URL"] = update_->Base() + "/webupdate.txt";
    SetUpWindowEnv(env);
    config_ = NorvoAccountConfig::FromEnvironment();
  }

  std::unique_ptr<TestProvider> provider_;
  std::unique_ptr<TestWebServer> update_;
  std::string update_doc_;
  int update_requests_ = 0;
  NorvoAccountConfig config_;
};

struct Tokens {
  bool completed;
  std::string access, refresh;
};

TEST_F(WebTest, TokenExchangeReadsOnlyWhatTheProviderGave) {
  struct Case {
    const char* name;
    Mode mode;
    bool refresh;
    bool completed;
    const char* access;
    const char* refresh_after;  // the stored refresh token starts as "stored"
  };
  const Case cases[] = {
      {"code", Mode::Normal, false, true, "at-1", "rt-1"},
      {"only an error member", Mode::ErrorOnly, false, true, "", "stored"},
      {"not JSON", Mode::NotJson, false, true, "", "stored"},
      {"a 70 KiB answer ends the exchange", Mode::Huge, false, false, "", "stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    provider_->token_mode = c.mode;
    const std::string code = c.refresh ? "rt-1" : "code-4711";
    Tokens t = OffThread([&] {
      Tokens r{false, "", "stored"};
      r.completed =
          NorvoWinUtilities::QueryAccessToken(config_, c.refresh, code, &r.access, &r.refresh);
      return r;
    });
    EXPECT_EQ(t.access, c.access);
    EXPECT_EQ(t.refresh, c.refresh_after);
    EXPECT_EQ(t.completed, c.mode != Mode::Huge);
  }
  // The refresh answer has an access token but no refresh token.
  provider_->token_mode = Mode::Normal;
  Tokens t = OffThread([&] {
    Tokens r{false, "", "rt-1"};
    r.completed = NorvoWinUtilities::QueryAccessToken(config_, true, "rt-1", &r.access, &r.refresh);
    return r;
  });
  EXPECT_EQ(t.access, "at-1");
  EXPECT_EQ(t.refresh, "rt-1");
  EXPECT_NE(provider_->last_token_body.find("grant_type=refresh_token&client_id="),
            std::string::npos);

  // A provider whose certificate the hub cannot trust is not talked to.
  NorvoAccountConfig untrusted = config_;
  untrusted.extra_ca_file.clear();
  const int before = provider_->token_requests;
  Tokens u = OffThread([&] {
    Tokens r{false, "", ""};
    r.completed =
        NorvoWinUtilities::QueryAccessToken(untrusted, false, "code-4711", &r.access, &r.refresh);
    return r;
  });
  EXPECT_FALSE(u.completed);
  EXPECT_EQ(provider_->token_requests, before);
}

TEST_F(WebTest, UserInfoAndRevoke) {
  struct Info {
    bool ok;
    std::string user, display, img;
  };
  Info i = OffThread([&] {
    Info r{};
    r.ok = NorvoWinUtilities::QueryUserAccountInfo(config_, "at-1", &r.user, &r.display, &r.img);
    return r;
  });
  EXPECT_TRUE(i.ok);
  EXPECT_EQ(i.user, "ann@localhost");  // the "account" e-mail, not the first
  EXPECT_EQ(i.display, "Ann Example");
  EXPECT_EQ(i.img, provider_->server().Base() + "/picture.png");
  Info bad = OffThread([&] {
    Info r{};
    r.ok = NorvoWinUtilities::QueryUserAccountInfo(config_, "wrong", &r.user, &r.display, &r.img);
    return r;
  });
  EXPECT_TRUE(bad.ok);  // the exchange completed; the caller judges by the empty user id
  EXPECT_TRUE(bad.user.empty());

  EXPECT_TRUE(OffThread([&] { return NorvoWinUtilities::RevokeAccountAccess(config_, "rt-1"); }));
  // A token the provider no longer knows still ends in the account being forgotten.
  provider_->revoke_ok = false;
  EXPECT_TRUE(OffThread([&] { return NorvoWinUtilities::RevokeAccountAccess(config_, "rt-1"); }));
  NorvoAccountConfig gone = config_;
  gone.revoke_url = "https://127.0.0.1:9/o/oauth2/revoke";
  EXPECT_FALSE(OffThread([&] { return NorvoWinUtilities::RevokeAccountAccess(gone, "rt-1"); }));
  EXPECT_FALSE(NorvoWinUtilities::RevokeAccountAccess(config_, std::string(1100, 't')));
}

TEST_F(WebTest, UpdateDocumentAndVersionComparison) {
  struct Case {
    const char* doc;
    bool newer;
  };
  const Case cases[] = {
      {R"({"version":"1.0.4.0","url":"http://dl/x"})", false},
      {R"({"version":"1.0.4.1","url":"http://dl/x"})", true},
      {R"({"version":"1.1.0.0","url":"http://dl/x"})", true},
      {R"({"version":"0.9.9.9","url":"http://dl/x"})", false},
      {R"({"version":"1.0.5","url":"http://dl/x"})", false},
      {R"({"v":"2.0.0.0","u":"http://dl/x"})", true},  // taken by position
      {R"({"url":"http://dl/x","version":"2.0.0.0"})", false},
      {"not json", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    update_doc_ = c.doc;
    std::pair<std::string, std::string> got = OffThread([&] {
      std::pair<std::string, std::string> r;
      NorvoWinUtilities::QueryUpdate(config_, &r.first, &r.second);
      return r;
    });
    EXPECT_EQ(NorvoWinUtilities::CompareVersion("1.0.4.0", got.first), c.newer) << got.first;
  }
  EXPECT_TRUE(NorvoWinUtilities::CompareVersion("1.0.4.0", "1.0.10.0"));
  EXPECT_FALSE(NorvoWinUtilities::CompareVersion("1.0.4", "2.0.0.0"));
  NorvoAccountConfig gone = config_;
  gone.update_url = "http://127.0.0.1:9/webupdate.txt";
  EXPECT_FALSE(OffThread([&] {
    std::string v, u;
    return NorvoWinUtilities::QueryUpdate(gone, &v, &u);
  }));
}

TEST_F(WebTest, WindowOffersUpdatesOnlyWhenNewer) {
  auto w = MakeWindow();
  update_doc_ = R"({"version":"1.0.4.0","url":"http://dl/x"})";
  w->menuItemUpdate->trigger();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, S("String25_NoNeedUpdateTitle"));
  EXPECT_EQ(boxes_[0].text, S("String26_NoNeedUpdate"));
  EXPECT_FALSE(w->updateDlg->isVisible());

  boxes_.clear();
  update_doc_ = R"({"version":"1.2.0.0","url":"http://dl.example/hub"})";
  w->menuItemUpdate->trigger();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(w->updateDlg->isVisible());
  EXPECT_EQ(w->updateDlg->labelMsg->text(),
            QStringLiteral("Update is available now, do you want to download Norvo Hub v1.2.0.0?"));
  EXPECT_EQ(sounds_, std::vector<int>{801});
  w->updateDlg->buttonYes->click();
  EXPECT_FALSE(w->updateDlg->isVisible());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], QUrl(QStringLiteral("http://dl.example/hub")));

  // Without a network the user's check only says so and asks nothing.
  network_ = 0;
  const int requests = update_requests_;
  w->menuItemUpdate->trigger();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, S("String17_NoAvailableNetworkConnection"));
  EXPECT_EQ(update_requests_, requests);
}

TEST_F(WebTest, LinkingThroughTheLoopbackRedirectAndUnlinking) {
  auto w = MakeWindow();
  // The user's browser: the consent page is approved and the browser follows the redirect.
  w->modal_dialog_observer = [this](QDialog* d) {
    auto* auth = static_cast<norvopc::NorvoAuthDialog*>(d);
    provider_->ApproveInBrowser(QUrl(auth->consentUrl));
  };
  w->button_LinkAccount->click();
  EXPECT_TRUE(boxes_.empty());
  const NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  EXPECT_TRUE(NorvoGlobalContext::IsAccountLinked());
  EXPECT_EQ(s->accountUserName, "ann@localhost");
  EXPECT_EQ(s->accountRefreshToken, "rt-1");
  EXPECT_EQ(w->label_AccountName->text(), QStringLiteral("ann@localhost"));
  EXPECT_EQ(w->label_DisplayName->text(), QStringLiteral("Ann Example"));
  EXPECT_EQ(w->button_LinkAccount->text(), S("String30_Unlink"));
  // The account's picture arrives (a 16x16 cyan square, scaled into the box).
  EXPECT_TRUE(SpinUntil(
      [&] {
        const QImage shown = w->pictureBox_UserImg->pixmap().toImage();
        return !shown.isNull() &&
               shown.pixelColor(shown.width() / 2, shown.height() / 2) == QColor(Qt::darkCyan);
      },
      20000));
  // PKCE: the code went back with its verifier to the loopback redirect it was issued for.
  EXPECT_NE(provider_->last_token_body.find("&code_verifier="), std::string::npos);
  EXPECT_NE(provider_->last_token_body.find("redirect_uri=http://127.0.0.1:"), std::string::npos);

  // A revoke that cannot reach the provider keeps the account.
  w->account_config().revoke_url = "https://127.0.0.1:9/o/oauth2/revoke";
  w->button_LinkAccount->click();  // Yes
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].caption, S("String27_AskUnlinkTitle"));
  EXPECT_EQ(boxes_[1].caption, S("String39_UnlinkErrTitle"));
  EXPECT_TRUE(NorvoGlobalContext::IsAccountLinked());
  EXPECT_EQ(w->button_LinkAccount->text(), S("String30_Unlink"));

  boxes_.clear();
  w->account_config().revoke_url = provider_->Environment()["NORVO_OAUTH_REVOKE_URL"].value();
  answers_ = {QMessageBox::No};
  w->button_LinkAccount->click();
  EXPECT_TRUE(NorvoGlobalContext::IsAccountLinked());
  w->button_LinkAccount->click();  // Yes
  EXPECT_FALSE(NorvoGlobalContext::IsAccountLinked());
  EXPECT_EQ(provider_->revoked, 1);
  ASSERT_FALSE(opened_.empty());
  EXPECT_TRUE(opened_.back().toString().endsWith(QStringLiteral("/logout")));
  EXPECT_EQ(boxes_.back().caption, S("String37_UnlinkOkTitle"));
  EXPECT_EQ(w->label_AccountName->text(), S("String33_NoLinkedAccount"));
  EXPECT_TRUE(s->accountRefreshToken.empty());
}

TEST_F(WebTest, OutOfBandCodeFromThePageTitle) {
  SetUpWindowEnv([&] {
    auto env = provider_->Environment();
    env["NORVO_OAUTH_FLOW"] = std::string("oob");
    return env;
  }());
  auto w = MakeWindow();
  struct Case {
    const char* name;
    const char* typed;  // nullptr: the dialog is closed unanswered
    bool linked;
  };
  const Case cases[] = {
      {"closed before the success page", nullptr, false},
      {"title in another case with spaces", "SUCCESS code=code-4711   ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    w->modal_dialog_observer = [&c](QDialog* d) {
      QTimer::singleShot(0, d, [&c, d] {
        auto* auth = static_cast<norvopc::NorvoAuthDialog*>(d);
        EXPECT_TRUE(
            auth->consentUrl.contains(QStringLiteral("redirect_uri=urn:ietf:wg:oauth:2.0:oob")));
        if (c.typed == nullptr) {
          auth->buttonCancel->click();
          return;
        }
        auth->WebBrowser1_DocumentTitleChanged(QStringLiteral("Consent"));  // ignored
        EXPECT_TRUE(auth->isVisible());
        auth->WebBrowser1_DocumentTitleChanged(QString::fromUtf8(c.typed));
      });
    };
    w->button_LinkAccount->click();
    EXPECT_EQ(NorvoGlobalContext::IsAccountLinked(), c.linked);
    if (!c.linked) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].caption, S("String35_LinkErrTitle"));
      EXPECT_EQ(boxes_[0].text, S("String36_LinkErrMsg"));
      EXPECT_EQ(w->button_LinkAccount->text(), S("String32_ClickToLink"));
    }
  }
}

TEST_F(WebTest, SignInWithARefusedRefreshTokenUnlinksAndOffersToLinkAgain) {
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  s->accountUserName = "ann@localhost";
  s->accountDisplayName = "Ann";
  s->accountRefreshToken = "rt-1";
  NorvoGlobalContext::AddPublicFolderLocation(Folder("m"));
  NorvoGlobalContext::SetRescanNeeded(false);
  auto w = MakeWindow();
  provider_->token_mode = Mode::ErrorOnly;
  int dialogs = 0;
  w->modal_dialog_observer = [&](QDialog* d) {
    ++dialogs;
    QTimer::singleShot(0, d, &QDialog::reject);
  };
  w->buttonSignIn->click();
  ASSERT_GE(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, QStringLiteral("Sign in failed"));
  EXPECT_EQ(
      boxes_[0].text,
      QStringLiteral("An error occurred during sign in process, please re-link your account."));
  EXPECT_EQ(provider_->revoked, 1);  // the silent unlink
  EXPECT_FALSE(NorvoGlobalContext::IsAccountLinked());
  EXPECT_EQ(dialogs, 1);  // linking is offered again
  EXPECT_FALSE(w->client_thread()->IsRunning());
}

}  // namespace
}  // namespace window_test
