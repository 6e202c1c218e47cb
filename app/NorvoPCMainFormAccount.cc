// Linking and unlinking the account, the password account, and the update check.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QSslConfiguration>

#include "app/NorvoAuthDialog.h"
#include "app/NorvoBusy.h"
#include "app/NorvoDialogs.h"
#include "app/NorvoIcons.h"
#include "app/NorvoPCMainForm.h"
#include "app/NorvoPasswordDialog.h"
#include "app/NorvoStrings.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoWebAccount.h"
#include "client/NorvoConnectionMonitorThread.h"
#include "messaging/base/logging.h"

namespace norvopc {

namespace {

// Upper bound in bytes on the account picture download (1024 * 1024 = 1,048,576). FetchUserPicture
// aborts the reply once more than this has arrived, and the aborted reply then finishes with an
// error, so the placeholder picture stays.
constexpr size_t kPictureLimit = 1024 * 1024;

// Result carried back from the off-thread account query: `ok` is what QueryUserAccountInfo
// returned, and the strings are the user name, display name and picture address, which are copied
// into the global settings only on success.
struct AccountInfo {
  bool ok = false;
  std::string user, display, img;
};

}  // namespace

// Every modal dialog passes through here, so the observer sees it before exec() blocks and a test
// can answer or close it from the observer. Returns exec()'s result, e.g. QDialog::Accepted.
int NorvoPCMainForm::ExecModal(QDialog* dialog) {
  if (modal_dialog_observer) modal_dialog_observer(dialog);
  return dialog->exec();
}

// `key` is a string table key. The address comes from NorvoStrings and is opened through the
// environment's open_url, not a browser call made here.
void NorvoPCMainForm::OpenLink(const char* key) { env_.open_url(QUrl(NorvoStrings::Get(key))); }

// Forgets every stored account field, including tokens, password and server. The linked flag is
// left for the caller to set.
void NorvoPCMainForm::ClearAccountFields() {
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  s->accountImgUrl.clear();
  s->accountRefreshToken.clear();
  s->accountAccessToken.clear();
  s->accountUserName.clear();
  s->accountDisplayName.clear();
  s->accountPassword.clear();
  s->accountServer.clear();
}

// The lambda captures copies of the config and token, so the worker thread reads its own values
// rather than the window's members.
bool NorvoPCMainForm::QueryAccountInfoForUi(const std::string& access_token) {
  const NorvoAccountConfig config = account_config_;
  AccountInfo info = RunOffWindowThread(this, [config, access_token] {
    AccountInfo r;
    r.ok =
        NorvoWinUtilities::QueryUserAccountInfo(config, access_token, &r.user, &r.display, &r.img);
    return r;
  });
  // An empty user name counts as a failure even when the query reports success. On failure the
  // settings keep their previous values.
  if (!info.ok || info.user.empty()) return false;
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // FitText keeps each value within its record field's size; the picture address has its own
  // limit, kNorvoImgUrlFieldSize.
  s->accountUserName = NorvoGlobalContext::FitText(info.user, kNorvoTextFieldSize);
  s->accountDisplayName = NorvoGlobalContext::FitText(info.display, kNorvoTextFieldSize);
  s->accountImgUrl = NorvoGlobalContext::FitText(info.img, kNorvoImgUrlFieldSize);
  return true;
}

void NorvoPCMainForm::UpdateUserInfoOnUi(bool linked) {
  const NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // The placeholder is set in both branches at the screen's pixel ratio. A linked account shows it
  // until FetchUserPicture's reply replaces it, and a failed download leaves it in place.
  const qreal ratio = devicePixelRatioF();
  pictureBox_UserImg->setPixmap(NorvoIcons::Picture(QStringLiteral("user_initial"), 64, 64, ratio));
  if (linked) {
    button_LinkAccount->setText(NorvoStrings::Get("String30_Unlink"));
    button_LinkAccount->setIcon(NorvoIcons::Icon(QStringLiteral("ic_action_lock_open.png")));
    label_AccountName->setText(QString::fromStdString(s->accountUserName));
    // A linked account without a display name shows a generic text rather than an empty label.
    label_DisplayName->setText(s->accountDisplayName.empty()
                                   ? NorvoStrings::Get("String42_YourCurAccount")
                                   : QString::fromStdString(s->accountDisplayName));
    // The password account button is offered only while no account is linked.
    button_PasswordAccount->setVisible(false);
    FetchUserPicture();
  } else {
    button_LinkAccount->setText(NorvoStrings::Get("String32_ClickToLink"));
    button_LinkAccount->setIcon(NorvoIcons::Icon(QStringLiteral("ic_action_link.png")));
    label_DisplayName->setText(NorvoStrings::Get("String31_PleaseLink"));
    label_AccountName->setText(NorvoStrings::Get("String33_NoLinkedAccount"));
    button_PasswordAccount->setVisible(true);
  }
}

void NorvoPCMainForm::FetchUserPicture() {
  const std::string url = NorvoGlobalContext::Instance()->accountImgUrl;
  if (url.empty()) return;
  // The network manager is created on the first fetch and parented to the window, so later fetches
  // reuse it and Qt deletes it with the window.
  if (picture_loader_ == nullptr) picture_loader_ = new QNetworkAccessManager(this);
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QString::fromLatin1(NorvoWinUtilities::kWebUserAgent));
  request.setTransferTimeout(20000);
  // An extra CA file from the account config is added on top of the default certificates, for this
  // request only.
  if (!account_config_.extra_ca_file.empty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QString::fromStdString(account_config_.extra_ca_file));
    request.setSslConfiguration(tls);
  }
  QNetworkReply* reply = picture_loader_->get(request);
  // The check runs on every progress signal using the bytes received so far; the announced total
  // is ignored.
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > static_cast<qint64>(kPictureLimit)) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] {
    // deleteLater rather than delete, because the reply is still emitting finished while this
    // runs.
    reply->deleteLater();
    QPixmap picture;
    // A size abort, a transfer timeout (20,000 ms), a network or TLS error, or data that is not a
    // readable image all end here, with the placeholder kept.
    if (reply->error() != QNetworkReply::NoError || !picture.loadFromData(reply->readAll())) {
      LOG(LS_WARNING) << "UpdateUserInfoOnUi - the account picture cannot be loaded";
      return;
    }
    const qreal ratio = devicePixelRatioF();
    // Scaled to 64×64 logical pixels times the ratio (128×128 device pixels at ratio 2), filling
    // the box by expanding. It is then tagged with the ratio so it is drawn at 64×64.
    QPixmap scaled = picture.scaled(QSize(64, 64) * ratio, Qt::KeepAspectRatioByExpanding,
                                    Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    pictureBox_UserImg->setPixmap(scaled);
  });
}

void NorvoPCMainForm::StartAccountLinkHandling() {
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  button_LinkAccount->setText(NorvoStrings::Get("String41_Authorizing"));
  // The old account is cleared before the dialog opens, so a cancelled or failed link leaves no
  // account behind.
  ClearAccountFields();

  NorvoAuthDialog dialog(account_config_, env_.open_url, this);
  ExecModal(&dialog);
  // An empty code covers both a closed dialog and a failed authorisation; ExecModal's result
  // itself is not checked.
  const std::string code = dialog.authCode.toStdString();
  if (code.empty()) {
    LOG(LS_WARNING) << "StartAccountLinkHandling: Failed to query auth code";
    Box(NorvoBoxKind::Error, NorvoStrings::Get("String35_LinkErrTitle"),
        NorvoStrings::Get("String36_LinkErrMsg"));
    button_LinkAccount->setText(NorvoStrings::Get("String32_ClickToLink"));
    return;
  }
  const NorvoAccountConfig config = account_config_;
  const std::string redirect = dialog.redirectUri.toStdString();
  const std::string verifier = dialog.codeVerifier.toStdString();
  struct Tokens {
    std::string access, refresh;
  };
  // `false` asks for an authorisation code exchange using the dialog's redirect address and
  // verifier; handleSignIn passes `true` with a refresh token instead.
  Tokens t = RunOffWindowThread(this, [config, code, redirect, verifier] {
    Tokens r;
    NorvoWinUtilities::QueryAccessToken(config, false, code, &r.access, &r.refresh, redirect,
                                        verifier);
    return r;
  });
  // The tokens are stored before they are checked; the failure branch below clears them again.
  s->accountAccessToken = t.access;
  s->accountRefreshToken = NorvoGlobalContext::FitText(t.refresh, kNorvoTextFieldSize);
  // The account counts as linked only when the token exchange and the account query both succeed.
  // Only then do the UI, the sign-in button, the linked flag and the stored record change.
  if (t.access.empty() || !QueryAccountInfoForUi(t.access)) {
    LOG(LS_WARNING) << (t.access.empty()
                            ? "StartAccountLinkHandling: Failed to query access token"
                            : "StartAccountLinkHandling: Failed to query user info, account "
                              "cannot be linked");
    Box(NorvoBoxKind::Error, QStringLiteral("Linking failed"),
        QStringLiteral("An error occurred during linking process, please try again."));
    ClearAccountFields();
    UpdateUserInfoOnUi(false);
    return;
  }
  UpdateUserInfoOnUi(true);
  buttonSignIn->setEnabled(true);
  NorvoGlobalContext::SetAccountLinked(true);
  PersistUserData();
  LOG(LS_INFO) << "StartAccountLinkHandling: Account is flagged as linked";
}

void NorvoPCMainForm::StartPasswordAccountHandling() {
  NorvoPasswordDialog dialog(this);
  // Cancelling, or an incomplete form, leaves the current account untouched, because fields are
  // cleared only after acceptance.
  if (ExecModal(&dialog) != QDialog::Accepted || !dialog.IsComplete()) return;
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  ClearAccountFields();
  const std::string jid = dialog.textBoxJid->text().trimmed().toStdString();
  s->accountUserName = NorvoGlobalContext::FitText(jid, kNorvoTextFieldSize);
  // The JID doubles as the display name. A non-empty accountPassword is what marks a password
  // account in handleSignIn and in unlinking.
  s->accountDisplayName = s->accountUserName;
  s->accountPassword = NorvoGlobalContext::FitText(dialog.textBoxPassword->text().toStdString(),
                                                   kNorvoTextFieldSize);
  s->accountServer =
      NorvoGlobalContext::FitText(dialog.ServerText().toStdString(), kNorvoTextFieldSize);
  NorvoGlobalContext::SetAccountLinked(true);
  UpdateUserInfoOnUi(true);
  buttonSignIn->setEnabled(true);
  PersistUserData();
  LOG(LS_INFO) << "StartPasswordAccountHandling: password account stored";
}

void NorvoPCMainForm::StartAccountUnLinkHandling(bool force) {
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // This is only logged. Unlinking goes on and clears the stored fields anyway.
  if (!NorvoGlobalContext::IsAccountLinked()) {
    LOG(LS_WARNING) << "StartAccountUnLinkHandling - Unlinking is triggered while user is not "
                       "linked yet, sth is wrong.";
  }
  // `force` skips the question and both result boxes. handleSignIn uses it after a failed token
  // refresh.
  if (!force && Box(NorvoBoxKind::YesNo, NorvoStrings::Get("String27_AskUnlinkTitle"),
                    NorvoStrings::Get("String27_AskUnlink")) != QMessageBox::Yes) {
    return;
  }
  button_LinkAccount->setText(NorvoStrings::Get("String28_Unlinking"));
  const bool password_account = !s->accountPassword.empty();
  bool revoked = true;  // a password account has nothing to revoke: it is simply forgotten
  if (!password_account) {
    const NorvoAccountConfig config = account_config_;
    const std::string token = s->accountRefreshToken;
    // The refresh token is revoked off the window thread. If revocation fails, the account stays
    // linked and the button shows "Unlink" again.
    revoked = RunOffWindowThread(
        this, [config, token] { return NorvoWinUtilities::RevokeAccountAccess(config, token); });
  }
  if (!revoked) {
    LOG(LS_WARNING) << "StartAccountUnLinkHandling - Failed becaues "
                       "NorvoWinUtilities::RevokeAccountAccess() returned false";
    button_LinkAccount->setText(NorvoStrings::Get("String30_Unlink"));
    if (!force) {
      Box(NorvoBoxKind::Error, NorvoStrings::Get("String39_UnlinkErrTitle"),
          NorvoStrings::Get("String40_UnlinkErrTitle"));
    }
    return;
  }
  // The provider's logout page opens only for a provider account, and only when a logout address
  // is configured.
  if (!password_account && !account_config_.logout_url.empty()) {
    env_.open_url(QUrl(QString::fromStdString(account_config_.logout_url)));
  }
  // A running session is signed out first. Marking it as the user's sign-out makes handleSignOut
  // also stop the connection monitor.
  if (bSignedIn) {
    button_LinkAccount->setText(NorvoStrings::Get("String29_SigningOut"));
    bSignedOutByUser = true;
    HandleSignInSignOut();
  }
  NorvoGlobalContext::SetAccountLinked(false);
  ClearAccountFields();
  UpdateUserInfoOnUi(false);
  PersistUserData();
  if (!force) {
    Box(NorvoBoxKind::Information, NorvoStrings::Get("String37_UnlinkOkTitle"),
        NorvoStrings::Get("String38_UnlinkOkMsg"));
  }
  LOG(LS_INFO) << "StartAccountUnLinkHandling - Succeeded";
  // After a failed sign-in the account is linked again at once (the provider's sign-in page
  // follows the unlink).
  if (bHandlingAuth2Err) {
    // The flag is cleared before relinking, so a later failed sign-in can set it again.
    bHandlingAuth2Err = false;
    LOG(LS_INFO) << "WebBrowser_DocumentTitleChanged -  Unlink ok, re-link now.";
    StartAccountLinkHandling();
  }
}

void NorvoPCMainForm::CheckAndUpdate(bool bUserInteraction) {
  LOG(LS_INFO) << "Start - Check Internet connectivity at first.";
  // Without a network, only a user-started check stops with a message; the automatic check after
  // sign-in goes on to the query.
  if (!NetworkAlive() && bUserInteraction) {
    Box(NorvoBoxKind::Information, NorvoStrings::Get("String17_NoAvailableNetworkConnection"),
        NorvoStrings::Get("String18_UserPressedSignInBtnWithoutConnection"));
    return;
  }
  const NorvoAccountConfig config = account_config_;
  struct Update {
    std::string version, url;
  };
  Update u = RunOffWindowThread(this, [config] {
    Update r;
    NorvoWinUtilities::QueryUpdate(config, &r.version, &r.url);
    return r;
  });
  const std::string current = NorvoWinUtilities::CurrentVersion();
  LOG(LS_INFO) << "The latest version is: " << u.version << ", update URL: " << u.url;
  LOG(LS_INFO) << "Current version is: " << current;
  // A true result here is taken as "the latest version is newer than the running one".
  if (NorvoWinUtilities::CompareVersion(current, u.version)) {
    LOG(LS_INFO) << "Latest version is newer than current version, trigger update now.";
    // The text is cut to 255 characters before it is handed to the dialog.
    QString text = QString::asprintf(
        "Update is available now, do you want to download Norvo Hub v%s?", u.version.c_str());
    updateDlg->latestVersion = QString::fromStdString(u.version);
    updateDlg->UpdateLableContent(text.left(255), QString::fromStdString(u.url));
    // The sound plays only for a user-started check; the automatic check shows the dialog
    // silently.
    if (bUserInteraction) env_.play_sound(801);
    // The dialog is shown non-modally and raised, so the check returns without waiting for the
    // user.
    updateDlg->show();
    updateDlg->raise();
    return;
  }
  if (bUserInteraction) {
    LOG(LS_INFO) << "Current version is the latest, no need to update for now.";
    Box(NorvoBoxKind::Information, NorvoStrings::Get("String25_NoNeedUpdateTitle"),
        NorvoStrings::Get("String26_NoNeedUpdate"));
  }
}

}  // namespace norvopc
