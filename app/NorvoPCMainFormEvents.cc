// The client's events, the window states, sign-in and sign-out, and the device list.
#include <QByteArray>
#include <QCoreApplication>
#include <QThread>
#include <cstdlib>

#include "app/NorvoBusy.h"
#include "app/NorvoDialogs.h"
#include "app/NorvoIcons.h"
#include "app/NorvoPCMainForm.h"
#include "app/NorvoStrings.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoNativeInterface.h"
#include "client-core/NorvoWebAccount.h"
#include "client-core/NorvoWinUtilities.h"
#include "client/NorvoConnectionMonitorThread.h"
#include "client/NorvoJingleClientThread.h"
#include "messaging/base/logging.h"

namespace norvopc {

namespace {

// The authentication types the client thread knows: PLAIN over TLS and the OAuth 2 token.
constexpr int kAuthPassword = 1;
// These values go to SetAccount as its third argument and select how the second argument, password
// or access token, is used.
constexpr int kAuthOAuth2 = 2;

// A record's text field: up to its terminator, and never more than size - 1 bytes (a field
// filled to the brim is cut there, at a character boundary).
QString FieldText(const char* field, size_t size) {
  // strnlen stops at the terminator or at size - 1, so the field's last byte is never read as
  // text. Example: size 8 with no terminator gives n = 7.
  size_t n = strnlen(field, size - 1);
  // Only a field without a terminator in its first size - 1 bytes is trimmed. Example: size 8,
  // bytes 0–4 ASCII, a 3-byte character at 5–7; n = 7 sees a continuation byte, stepping gives 6,
  // then 5 (the lead byte), so five bytes are kept.
  if (n == size - 1) {
    while (n > 0 && (static_cast<unsigned char>(field[n]) & 0xC0) == 0x80) --n;
  }
  return QString::fromUtf8(field, static_cast<qsizetype>(n));
}

// The row of the device list keyed by `jid`, or -1.
int RowOf(const QTreeWidget* list, const QString& jid) {
  // Linear scan; each row keeps its JID in column 0 under Qt::UserRole.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    if (list->topLevelItem(i)->data(0, Qt::UserRole).toString() == jid) return i;
  }
  return -1;
}

}  // namespace

void NorvoPCMainForm::OnUserEvent(int code) {
  // A late event is dropped rather than waited on. The check is repeated inside the call, because
  // closing may begin while the call is queued.
  if (closing_.load()) return;
  if (code == NorvoEvent_Client_SignedIn) {
    LOG(LS_INFO) << "UI:OnUserEvent - signed in";
  }
  InvokeBlocking(this, [this, code] {
    if (!closing_.load()) HandleUserEvent(code);
  });
}

void NorvoPCMainForm::HandleUserEvent(int code) {
  LOG(LS_INFO) << "UI:OnUserEvent - code: " << code;
  switch (code) {
    case NorvoEvent_Client_SignedIn:
      // bSignedIn is set here before the state change; EnterSignedOutState is what clears it.
      bSignedIn = true;
      EnterSignedInState();
      break;
    case NorvoEvent_Client_SignedOut:
      EnterSignedOutState();
      break;
    case NorvoEvent_Client_AuthFailed:
      Box(NorvoBoxKind::Error, NorvoStrings::Get("String3_LoginFailedTitle"),
          NorvoStrings::Get("String4_LoginFailedMessage"));
      EnterSignedOutState();
      break;
    case NorvoEvent_Client_BackOnLine:
      // Runs the same toggle as the button: it signs in when bSignedIn is false and signs out
      // otherwise.
      HandleSignInSignOut();
      break;
    case NorvoEvent_Client_Destroyed:
      if (monitor_) {
        monitor_->ForceOffline();
      } else {
        LOG(LS_INFO) << "UI:OnUserEvent - no connection monitor";
      }
      // The session is over: its thread object goes now, from inside its own last call. (A
      // thread object already started for a new sign-in is kept.)
      if (client_thread_ && !client_thread_->IsRunning()) client_thread_.reset();
      break;
    case NorvoEvent_Connection_Failed:
      Box(NorvoBoxKind::Error, QStringLiteral("Cannot sign in"),
          QStringLiteral("An error occurred during signing in, please try again."));
      updateDlg->hide();
      // Clearing the flag makes handleSignOut leave the connection monitor running.
      bSignedOutByUser = false;
      if (bSignedIn) HandleSignInSignOut();
      labelAppEventMsg->setText(NorvoStrings::Get("String16_ConnectionFailedWithAutoReconnect"));
      EnterSignedOutState();
      // Unlike the auto-reconnect case below, the monitor is then told to wait for a sign-out.
      if (monitor_) monitor_->WaitForSignOut();
      break;
    case NorvoEvent_Connection_FailedWithAutoReconnect:
      updateDlg->hide();
      bSignedOutByUser = false;
      if (bSignedIn) HandleSignInSignOut();
      labelAppEventMsg->setText(NorvoStrings::Get("String16_ConnectionFailedWithAutoReconnect"));
      EnterSignedOutState();
      break;
    default:
      break;
  }
  if (event_observer) event_observer(code);
}

void NorvoPCMainForm::HandleSignInSignOut() {
  if (!bSignedIn) {
    labelAppEventMsg->clear();
    handleSignIn();
  } else {
    handleSignOut();
  }
}

void NorvoPCMainForm::handleSignIn() {
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // A null or empty folder list stops sign-in before any token work is done.
  if (!s->publicFolderList || s->publicFolderList->empty()) {
    // The caption is the longer text and the box text the short one, as the hub always had it.
    Box(NorvoBoxKind::Information, NorvoStrings::Get("String14_SignInButNoSharedFolderDlgLable"),
        NorvoStrings::Get("String13_SignInButNoSharedFolderDlgTitle"));
    return;
  }
  // A new session is refused while the previous thread still runs. The thread object is only reset
  // on the Destroyed event.
  if (client_thread_ && client_thread_->IsRunning()) {
    LOG(LS_WARNING) << "handleSignIn - a session is still running, not signing in again";
    return;
  }
  // The token is cleared first, so an empty token after the refresh below means the refresh failed
  // and a stale token is never reused.
  s->accountAccessToken.clear();
  const bool password_account = !s->accountPassword.empty();
  if (!password_account) {
    if (NorvoGlobalContext::IsAccountLinked()) {
      const NorvoAccountConfig config = account_config_;
      const std::string refresh = s->accountRefreshToken;
      struct Tokens {
        std::string access, refresh;
      };
      Tokens t = RunOffWindowThread(this, [config, refresh] {
        // r.refresh starts as the current refresh token, so the stored value is whatever the query
        // leaves there.
        Tokens r{std::string(), refresh};
        NorvoWinUtilities::QueryAccessToken(config, true, refresh, &r.access, &r.refresh);
        return r;
      });
      s->accountAccessToken = t.access;
      s->accountRefreshToken = NorvoGlobalContext::FitText(t.refresh, kNorvoTextFieldSize);
    } else {
      LOG(LS_INFO) << "buttonSignIn_Click: Refresh token is empty, query it now.";
      StartAccountLinkHandling();
      // A cancelled or failed link ends sign-in here.
      if (!NorvoGlobalContext::IsAccountLinked()) return;
    }
    if (s->accountAccessToken.empty()) {
      // Set before the forced unlink, so StartAccountUnLinkHandling starts a new link as soon as
      // unlinking succeeds.
      bHandlingAuth2Err = true;
      Box(NorvoBoxKind::Error, QStringLiteral("Sign in failed"),
          QStringLiteral("An error occurred during sign in process, please re-link your "
                         "account."));
      LOG(LS_INFO) << "buttonSignIn_Click: Calling StartAccountUnLinkHandling(true)";
      StartAccountUnLinkHandling(true);
      return;
    }
    // A failed info query is only logged; sign-in goes on with the stored user name.
    if (QueryAccountInfoForUi(s->accountAccessToken)) {
      UpdateUserInfoOnUi(true);
    } else {
      LOG(LS_WARNING) << "buttonSignIn_Click: QueryUserAccountInfo failed.";
    }
  }
  // A flag of 1 forces a full scan first. The flag is cleared only when StartFileScanThread
  // reports success, so a failed scan is retried on the next sign-in.
  if (s->iRescanNeeded == 1) {
    LOG(LS_INFO) << "handleSignIn - A full scan is needed before signing in..";
    if (!StartFileScanThread(true)) {
      LOG(LS_WARNING) << "handleSignIn - Cannot sign in because scan is not completed yet.";
      return;
    }
    s->iRescanNeeded = 0;
  }
  PersistUserData();
  EnterSigningInState();

  // The first sign-in reuses an existing client thread object if there is one. Every other sign-in
  // creates a fresh thread and gives it this window as its UI.
  if (bFirstSignIn && client_thread_) {
    bFirstSignIn = false;
  } else {
    bFirstSignIn = false;
    client_thread_ = std::make_unique<NorvoJingleClientThread>();
    client_thread_->SetUI(this);
  }
  // The client reads the server address when the session starts (no other thread reads the
  // environment meanwhile).
  if (password_account && !s->accountServer.empty()) {
    setenv("NORVO_XMPP_SERVER", s->accountServer.c_str(), 1);
  } else if (started_xmpp_server_) {
    setenv("NORVO_XMPP_SERVER", started_xmpp_server_->c_str(), 1);
  } else {
    unsetenv("NORVO_XMPP_SERVER");
  }
  // A password account sends its password with kAuthPassword; a provider account sends the fresh
  // access token with kAuthOAuth2.
  if (password_account) {
    client_thread_->SetAccount(s->accountUserName.c_str(), s->accountPassword.c_str(),
                               kAuthPassword);
  } else {
    client_thread_->SetAccount(s->accountUserName.c_str(), s->accountAccessToken.c_str(),
                               kAuthOAuth2);
  }
  client_thread_->Start();
  LOG(LS_INFO) << "handleSignIn - jingleClientThread thread started... ";
}

void NorvoPCMainForm::handleSignOut() {
  // The monitor is stopped only on a user's sign-out. Settings are persisted before LogOut, and
  // bSignedIn drops at once, without waiting for the SignedOut event.
  if (bSignedOutByUser && monitor_) monitor_->Stop();
  PersistUserData();
  if (client_thread_) client_thread_->LogOut();
  bSignedIn = false;
}

void NorvoPCMainForm::EnterSigningInState() {
  // A wait cursor is pushed here. Both end states pop every pushed override cursor, so repeated
  // sign-in attempts never leave one behind.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  buttonSignIn->setText(NorvoStrings::Get("String1_SigningIn"));
  buttonSignIn->setEnabled(false);
  textBoxHubName->setEnabled(false);
  SetFolderControlsEnabled(false);
  button_LinkAccount->setEnabled(false);
  button_PasswordAccount->setEnabled(false);
  labelAppEventMsg->clear();
}

void NorvoPCMainForm::EnterSignedInState() {
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  buttonSignIn->setText(NorvoStrings::Get("String2_SignOut"));
  buttonSignIn->setIcon(NorvoIcons::Icon(QStringLiteral("ic_action_export.png")));
  buttonSignIn->setEnabled(true);
  button_LinkAccount->setEnabled(true);
  // The shared folders cannot change under a running session.
  textBoxHubName->setEnabled(false);
  SetFolderControlsEnabled(false);
  labelAppEventMsg->clear();
  RestartMonitor(NorvoNetworkMonitorState_SignedIn);
  HideToTray();
  env_.play_sound(800);
  SetTrayIcon(true);
  notifyIcon1->showMessage(NorvoStrings::Get("String19_NorvoHubOnlineNow"),
                           NorvoStrings::Get("String20_ClickToRestoreWindow"),
                           QSystemTrayIcon::Information, 10000);
  // This runs only once per window: the flag starts true and is never set back.
  if (bOnetimeUpdatePromptFlag) {
    bOnetimeUpdatePromptFlag = false;
    CheckAndUpdate(false);
  }
}

void NorvoPCMainForm::EnterSignedOutState() {
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
  buttonSignIn->setText(NorvoStrings::Get("String0_SignIn"));
  buttonSignIn->setIcon(NorvoIcons::Icon(QStringLiteral("ic_action_import.png")));
  buttonSignIn->setEnabled(true);
  button_LinkAccount->setEnabled(true);
  button_PasswordAccount->setEnabled(true);
  textBoxHubName->setEnabled(true);
  SetFolderControlsEnabled(true);
  updateDlg->hide();
  SetTrayIcon(false);
  bSignedIn = false;
  // No device streams from a hub that is not signed in.
  listViewStreamingDevices->clear();
}

void NorvoPCMainForm::OnRemoteDeviceActivity(_NorvoStreamingDevice* d) {
  if (closing_.load() || d == nullptr) return;
  // The fields are copied into QStrings before the blocking call, so the lambda holds no pointer
  // into the record. Activity 0 adds a row, 1 removes one, and any other value is ignored.
  const int activity = d->activity_type;
  const QString jid = FieldText(d->jid, sizeof(d->jid));
  const QString user = FieldText(d->user_name, sizeof(d->user_name));
  const QString device = FieldText(d->device_name, sizeof(d->device_name));
  const QString file = FieldText(d->content, sizeof(d->content));
  InvokeBlocking(this, [=, this] {
    if (activity == 0) {
      AddNewStreamingDevice(jid, user, device, file);
    } else if (activity == 1) {
      RemoveStreamingDevice(jid);
    }
  });
}

void NorvoPCMainForm::AddNewStreamingDevice(const QString& jid, const QString& user,
                                            const QString& device, const QString& file) {
  // A JID that is already listed keeps its row as it is; the new user, device and file are not
  // shown.
  if (RowOf(listViewStreamingDevices, jid) >= 0) {
    LOG(LS_INFO) << "UI:AddNewStreamingDevice - Record already exists, Jid: " << jid.toStdString();
    return;
  }
  auto* row = new QTreeWidgetItem({user, device, file});
  row->setData(0, Qt::UserRole, jid);
  row->setToolTip(0, jid);
  row->setToolTip(2, file);
  // Uses the contact's picture if one has arrived for this JID. A picture arriving later does not
  // update rows that already exist.
  row->setIcon(0, imageListRosterImg.contains(jid)
                      ? QIcon(imageListRosterImg.value(jid))
                      : NorvoIcons::Icon(QStringLiteral("user_initial")));
  listViewStreamingDevices->addTopLevelItem(row);
}

void NorvoPCMainForm::RemoveStreamingDevice(const QString& jid) {
  // Repeats the lookup until no row with this JID remains.
  for (int row; (row = RowOf(listViewStreamingDevices, jid)) >= 0;) {
    delete listViewStreamingDevices->takeTopLevelItem(row);
  }
}

void NorvoPCMainForm::OnRosterVCardReceived(const std::string& jid, const std::string&,
                                            const std::string& img_b64) {
  if (closing_.load()) return;
  const QString j = QString::fromStdString(jid);
  const QString img = QString::fromStdString(img_b64);
  InvokeBlocking(this, [=, this] { AddRosterImg(j, img); });
}

void NorvoPCMainForm::AddRosterImg(const QString& jid, const QString& img_b64) {
  if (imageListRosterImg.contains(jid)) {
    LOG(LS_INFO) << "UI:AddRosterImg - Key already exist, image data will be updated";
  }
  QPixmap picture;
  // Unreadable data also removes any earlier picture for the JID rather than keeping it.
  if (!picture.loadFromData(QByteArray::fromBase64(img_b64.toLatin1()))) {
    LOG(LS_WARNING) << "UI:AddRosterImg - the picture of " << jid.toStdString()
                    << " cannot be read";
    imageListRosterImg.remove(jid);
    return;
  }
  imageListRosterImg.insert(jid, picture);
}

void NorvoPCMainForm::OnRosterSubscriptionMsgReceived(_NorvoRosterSubscriptionMsg* m) {
  if (closing_.load() || m == nullptr) return;
  const int type = m->type;
  const QString jid = FieldText(m->jid, sizeof(m->jid));
  InvokeBlocking(this, [=, this] {
    // Only ROSTER_SUB_UNAVAILABLE acts, by removing the contact's rows and picture; every other
    // type is just logged.
    if (type != ROSTER_SUB_UNAVAILABLE) {
      LOG(LS_INFO) << "UI:OnRosterSubscriptionMsgReceived - type " << type << " from "
                   << jid.toStdString();
      return;
    }
    RemoveStreamingDevice(jid);
    if (imageListRosterImg.remove(jid) == 0) {
      LOG(LS_INFO) << "UI:OnRosterSubscriptionMsgReceived - Roster image list doesn't have this "
                      "key, sth is wrong";
    }
  });
}

}  // namespace norvopc
