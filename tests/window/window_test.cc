// The main window in a real Qt window: its pages and states, the user's actions, the client's
// events as they arrive from another thread, the device list and the rebuild's progress dialog.
#include <sys/stat.h>
#include <QBuffer>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/NorvoDialogs.h"
#include "app/NorvoPasswordDialog.h"
#include "app/NorvoStrings.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoNativeInterface.h"
#include "client-core/NorvoWinUtilities.h"
#include "client/NorvoConnectionMonitorThread.h"
#include "client/NorvoJingleClientThread.h"
#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

using norvopc::NorvoBoxKind;
using norvopc::NorvoPCMainForm;
using norvopc::NorvoStrings;

// Looks a text up in the window's string table by key; a key the table lacks gives an empty
// string, as the string table test checks at its end.
QString S(const char* key) { return NorvoStrings::Get(key); }

// Calls the window from a thread of its own, as the client and the monitor do, and serves the
// window's events until the call has returned.
template <typename F>
void FromOtherThread(F call) {
  // Atomic because the worker thread writes it while the spinning test thread reads it.
  std::atomic<bool> done{false};
  // The call runs on a separate thread so that anything it hands to the window has to cross
  // threads, as in the real program.
  std::thread t([&] {
    call();
    done = true;
  });
  // Spins rather than joining at once, so the window's events keep being served on this thread
  // while the call runs; a call that waits for the window's thread could otherwise never finish.
  // After 30 s the spin gives up and the join below still waits.
  SpinUntil([&] { return done.load(); }, 30000);
  t.join();
}

// Copies the record's shared folder list into a vector, in the list's order, so tests can compare
// it with EXPECT_EQ.
std::vector<std::string> Folders() {
  const auto& l = *NorvoGlobalContext::Instance()->publicFolderList;
  return {l.begin(), l.end()};
}

// Builds a zeroed streaming record for the given activity, jid and content, with the fixed user
// "Ann" and device "Phone".
_NorvoStreamingDevice Device(int activity, const std::string& jid, const std::string& content) {
  _NorvoStreamingDevice d{};
  d.activity_type = activity;
  // snprintf writes at most sizeof(field) - 1 characters plus the terminator, so a longer jid or
  // content is cut to fit the fixed array.
  std::snprintf(d.jid, sizeof(d.jid), "%s", jid.c_str());
  std::snprintf(d.user_name, sizeof(d.user_name), "%s", "Ann");
  std::snprintf(d.device_name, sizeof(d.device_name), "%s", "Phone");
  std::snprintf(d.content, sizeof(d.content), "%s", content.c_str());
  return d;
}

// Adds nothing to WindowFixture; it only gives the window tests a fixture name of their own.
class MainWindowTest : public WindowFixture {};

TEST(StringTableTest, KeysTheWindowUsesHaveTheirTexts) {
  App();
  const std::pair<const char*, const char*> samples[] = {
      {"String0_SignIn", "Sign in"},
      {"String2_SignOut", "Sign out"},
      {"String23_MainWinTitle", "Norvo Music Hub"},
      {"String24_AskUpdateTitle", "Update is avalialbe now!"},
      {"String26_NoNeedUpdate",
       "Your are currently running the latest version of Norvo Hub, please check later, thank "
       "your for your support!"},
      {"String40_UnlinkErrTitle", "An error occurred during unlinking process, please try again."},
      {"String42_YourCurAccount", "You current account:"},
  };
  // Each key is streamed into a failure, so a mismatch names the key that failed.
  for (const auto& [key, text] : samples) EXPECT_EQ(S(key), QString::fromUtf8(text)) << key;
  setenv("NORVO_OAUTH_AUTH_URL", "https://accounts.test:8443/o/oauth2/auth", 1);
  EXPECT_EQ(S("String21_Link_CannotAccessGoogleAccount"),
            QStringLiteral("https://accounts.test:8443/accounts/recovery?hl=en"));
  EXPECT_EQ(S("String22_Link_CreateNewGoogleAccount"),
            QStringLiteral("https://accounts.test:8443/SignUp?hl=en"));
  EXPECT_TRUE(S("OATH2_REQ_URL")
                  .startsWith(QStringLiteral("https://accounts.test:8443/o/oauth2/auth?scope=")));
  EXPECT_TRUE(S("OATH2_REQ_URL")
                  .contains(QStringLiteral(
                      "&redirect_uri=urn:ietf:wg:oauth:2.0:oob&response_type=code&client_id=")));
  // Removed again so that later lookups in this process see the default URLs.
  unsetenv("NORVO_OAUTH_AUTH_URL");
  EXPECT_TRUE(S("no_such_key").isEmpty());
}

TEST_F(MainWindowTest, StartsWithThePagesControlsAndSettingsOfTheRecord) {
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // The record is filled before the window is made, because the controls take their values when it
  // is built.
  s->iAutoLoginAtSysStartup = 1;
  s->iAllowFriendAccess = 1;
  s->iMaxConcurrentStreaming = 3;
  s->hubName = "Den";
  NorvoGlobalContext::AddPublicFolderLocation("/music/a");
  NorvoGlobalContext::AddPublicFolderLocation("/music/b");
  auto w = MakeWindow();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Norvo Music Hub"));
  ASSERT_EQ(w->tabControl1->count(), 3);
  EXPECT_EQ(w->tabControl1->tabText(0), QStringLiteral("Account"));
  EXPECT_EQ(w->tabControl1->tabText(1), QStringLiteral("Sharing"));
  EXPECT_EQ(w->tabControl1->tabText(2), QStringLiteral("Advanced"));
  EXPECT_EQ(w->button_LinkAccount->text(), S("String32_ClickToLink"));
  EXPECT_EQ(w->label_DisplayName->text(), S("String31_PleaseLink"));
  EXPECT_EQ(w->label_AccountName->text(), S("String33_NoLinkedAccount"));
  EXPECT_EQ(w->textBoxHubName->text(), QStringLiteral("Den"));
  // Not set above, so the record's default leaves this box clear while the system-start box is
  // checked.
  EXPECT_FALSE(w->checkBoxAutoLoginAtAppStart->isChecked());
  EXPECT_TRUE(w->checkBoxAutoLoginAtSysStart->isChecked());
  EXPECT_EQ(w->checkBoxAutoLoginAtSysStart->text(),
            QStringLiteral("Start Norvo automatically when I log in"));
  EXPECT_TRUE(w->checkBoxAllowFriendAccess->isChecked());
  EXPECT_EQ(w->numericMaxConcurrentStreaming->value(), 3);
  EXPECT_EQ(w->numericMaxConcurrentStreaming->minimum(), 1);
  EXPECT_EQ(w->numericMaxConcurrentStreaming->maximum(), 5);
  ASSERT_EQ(w->listBoxShareFolders->count(), 2);
  EXPECT_EQ(w->listBoxShareFolders->item(1)->text(), QStringLiteral("/music/b"));
  ASSERT_EQ(w->listViewStreamingDevices->columnCount(), 3);
  EXPECT_EQ(w->listViewStreamingDevices->headerItem()->text(2), QStringLiteral("File Name"));
  // QStringList equality compares order too, so the menu must hold exactly these four actions in
  // this order.
  const QStringList menu = {QStringLiteral("Settings..."), QStringLiteral("Check for New Version"),
                            QStringLiteral("About Norvo Hub..."), QStringLiteral("Exit")};
  QStringList shown;
  for (QAction* a : w->contextMenuStrip1->actions()) shown << a->text();
  EXPECT_EQ(shown, menu);
  EXPECT_EQ(w->notifyIcon1->toolTip(), QStringLiteral("Norvo Music Hub"));

  // A stored account with both names shows as linked.
  s->accountUserName = "ann@example.org";
  // Only with both the user name and the display name stored does a fresh window show the account
  // as linked.
  s->accountDisplayName = "Ann";
  auto linked = MakeWindow();
  EXPECT_TRUE(NorvoGlobalContext::IsAccountLinked());
  EXPECT_EQ(linked->button_LinkAccount->text(), S("String30_Unlink"));
  EXPECT_EQ(linked->label_AccountName->text(), QStringLiteral("ann@example.org"));
  EXPECT_EQ(linked->label_DisplayName->text(), QStringLiteral("Ann"));
}

TEST_F(MainWindowTest, ShowFromOtherInstanceBringsTheWindowBackFromEveryState) {
  struct Case {
    const char* name;
    std::function<void(QWidget*)> before;
  };
  // Each case puts a fresh window in one state before the call; the last check must hold for all
  // four.
  const Case cases[] = {
      {"never shown", [](QWidget*) {}},
      {"hidden",
       [](QWidget* w) {
         w->show();
         w->hide();
       }},
      {"minimised", [](QWidget* w) { w->showMinimized(); }},
      {"already visible", [](QWidget* w) { w->show(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = MakeWindow();
    c.before(w.get());
    // Lets the show, hide or minimise take effect before the window is asked to come back.
    QCoreApplication::processEvents();
    w->ShowFromOtherInstance();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
  }
  // A window made with the flag reports that it was started automatically.
  EXPECT_TRUE(MakeWindow(true)->auto_start());
}

// A password account is stored in the encrypted user data and read back at the next start;
// documents without one keep their old shape.
TEST_F(MainWindowTest, PasswordAccountSurvivesARestartAndUnlinkForgetsIt) {
  std::string doc;
  // Before any password account is entered, the generated settings document holds no password
  // element.
  NorvoWinUtilities::GenerateUserSettingString2(&doc, NorvoGlobalContext::Instance());
  EXPECT_EQ(doc.find("<password>"), std::string::npos);
  {
    auto w = MakeWindow();
    w->modal_dialog_observer = [](QDialog* d) {
      // Posted to the dialog so that it runs once the dialog's own loop is running, that is while
      // the click below is still inside the dialog.
      QTimer::singleShot(0, d, [d] {
        auto* p = static_cast<norvopc::NorvoPasswordDialog*>(d);
        p->textBoxJid->setText(QStringLiteral("hub@example.org"));
        // The XML special characters check that the stored value is escaped and reads back
        // unchanged.
        p->textBoxPassword->setText(QStringLiteral("s3cret <&>"));
        p->textBoxServer->setText(QStringLiteral("xmpp.example.org"));
        p->numericPort->setValue(5223);
        p->buttonOk->click();
      });
    };
    w->button_PasswordAccount->click();
    EXPECT_TRUE(w->button_PasswordAccount->isHidden());
  }
  // Resets the global record, so whatever follows can only come from the stored user data.
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  ASSERT_EQ(NorvoWinUtilities::LoadUserData2(&doc), NorvoUserDataLoad_Ok);
  ASSERT_TRUE(NorvoWinUtilities::ParseUserData(doc.c_str(), NorvoGlobalContext::Instance()));
  const NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  EXPECT_EQ(s->accountPassword, "s3cret <&>");
  EXPECT_EQ(s->accountServer, "xmpp.example.org:5223");
  auto again = MakeWindow();
  EXPECT_TRUE(NorvoGlobalContext::IsAccountLinked());
  EXPECT_EQ(again->label_AccountName->text(), QStringLiteral("hub@example.org"));
  again->button_LinkAccount->click();  // Yes: nothing to revoke, the password is forgotten
  EXPECT_FALSE(NorvoGlobalContext::IsAccountLinked());
  // The data is read again from disk, so this checks that the password was removed from what was
  // saved, not only from memory.
  ASSERT_EQ(NorvoWinUtilities::LoadUserData2(&doc), NorvoUserDataLoad_Ok);
  EXPECT_EQ(doc.find("s3cret"), std::string::npos);
}

TEST_F(MainWindowTest, SignInNeedsFoldersAndANetwork) {
  auto w = MakeWindow();
  // No shared folder is listed, so the click stops at an information box and never starts the
  // client thread.
  w->buttonSignIn->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, NorvoBoxKind::Information);
  EXPECT_EQ(boxes_[0].text, S("String13_SignInButNoSharedFolderDlgTitle"));
  EXPECT_EQ(boxes_[0].caption, S("String14_SignInButNoSharedFolderDlgLable"));
  EXPECT_FALSE(w->client_thread()->IsRunning());
  EXPECT_EQ(w->buttonSignIn->text(), QStringLiteral("Sign In"));

  // Makes the fixture report no network; both buttons then stop at the same no-connection box, and
  // it is cleared after each one.
  network_ = 0;
  boxes_.clear();
  for (QPushButton* b : {w->buttonSignIn, w->button_LinkAccount}) {
    b->click();
    ASSERT_EQ(boxes_.size(), 1u) << b->objectName().toStdString();
    EXPECT_EQ(boxes_[0].kind, NorvoBoxKind::Information);
    EXPECT_EQ(boxes_[0].caption, S("String17_NoAvailableNetworkConnection"));
    EXPECT_EQ(boxes_[0].text, S("String18_UserPressedSignInBtnWithoutConnection"));
    boxes_.clear();
  }
}

TEST_F(MainWindowTest, FolderButtonsKeepTheListAndTheRecordTogether) {
  auto w = MakeWindow();
  const QString a = QString::fromStdString(Folder("a"));
  const QString b = QString::fromStdString(Folder("b"));
  chosen_folder_ = a;
  w->buttonAddShareFolder->click();
  // Adding a path that is already listed changes neither the list nor the record.
  w->buttonAddShareFolder->click();  // already listed: nothing
  chosen_folder_ = b;
  w->buttonAddShareFolder->click();
  // An empty chosen folder stands for a cancelled chooser and adds nothing.
  chosen_folder_.clear();  // cancelled chooser
  w->buttonAddShareFolder->click();
  EXPECT_EQ(Folders(), (std::vector<std::string>{a.toStdString(), b.toStdString()}));
  EXPECT_EQ(w->listBoxShareFolders->count(), 2);
  // Each change to the folders marks the library for a rescan.
  EXPECT_EQ(NorvoGlobalContext::Instance()->iRescanNeeded, 1);

  // Selects folder a, so the remove button below leaves only b.
  w->listBoxShareFolders->item(0)->setSelected(true);
  w->buttonRemoveShareFolder->click();
  EXPECT_EQ(Folders(), (std::vector<std::string>{b.toStdString()}));

  // The first question is answered No, so the list stays at one folder.
  answers_ = {QMessageBox::No};
  w->btnRemoveAllFolders->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, NorvoBoxKind::YesNo);
  EXPECT_EQ(boxes_[0].caption, S("String11_RemoveAllSharedFolders_Warning_Title"));
  EXPECT_EQ(boxes_[0].text, S("String10_RemoveAllSharedFolders_Warning"));
  EXPECT_EQ(w->listBoxShareFolders->count(), 1);
  // Cleared so that the Yes below can be seen to set the rescan flag again.
  NorvoGlobalContext::SetRescanNeeded(false);
  w->btnRemoveAllFolders->click();  // Yes
  EXPECT_EQ(w->listBoxShareFolders->count(), 0);
  EXPECT_TRUE(Folders().empty());
  EXPECT_EQ(NorvoGlobalContext::Instance()->iRescanNeeded, 1);
  boxes_.clear();
  // With an empty list there is nothing to confirm, so no box is shown.
  w->btnRemoveAllFolders->click();  // empty list: no question
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(MainWindowTest, DroppingAddsOnlyFoldersNotYetListed) {
  auto w = MakeWindow();
  w->show();
  const std::string folder = Folder("dropped");
  const std::string file = dir_->path() + "/song.mp3";
  std::ofstream(file) << "x";
  auto drop = [&](const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    QWidget* target = w->listBoxShareFolders->viewport();
    const QPointF at(10, 10);
    // The drag must be accepted on entering, or the drop that follows would not be taken.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
  };
  // A file, a folder and a path that does not exist: only the folder is added.
  drop({QString::fromStdString(file), QString::fromStdString(folder),
        QString::fromStdString(dir_->path() + "/missing")});
  EXPECT_EQ(Folders(), std::vector<std::string>{folder});
  // Dropping an already listed folder again keeps the list at one entry.
  drop({QString::fromStdString(folder)});
  EXPECT_EQ(Folders(), std::vector<std::string>{folder});

  // Text is not offered the drop.
  QMimeData text;
  text.setText(QStringLiteral("/tmp"));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->listBoxShareFolders->viewport(), &enter);
  // Plain text with no URLs is refused when the drag enters.
  EXPECT_FALSE(enter.isAccepted());
}

TEST_F(MainWindowTest, OptionsReachTheRecordAndLinksOpenTheProvidersPages) {
  auto w = MakeWindow();
  w->checkBoxAutoLoginAtAppStart->setChecked(true);
  w->checkBoxAllowFriendAccess->setChecked(true);
  // The box starts at 1 here, so two steps give the 3 checked below.
  w->numericMaxConcurrentStreaming->stepUp();
  w->numericMaxConcurrentStreaming->stepUp();
  const NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  EXPECT_EQ(s->iAutoLoginAtAppStartup, 1);
  EXPECT_EQ(s->iAllowFriendAccess, 1);
  EXPECT_EQ(s->iMaxConcurrentStreaming, 3);
  // The spin box's text field is read-only, so the value changes only through its steps, within 1
  // to 5.
  EXPECT_TRUE(w->numericMaxConcurrentStreaming->findChild<QLineEdit*>()->isReadOnly());
  w->checkBoxAutoLoginAtSysStart->setChecked(true);
  EXPECT_EQ(s->iAutoLoginAtSysStartup, 1);
  w->checkBoxAutoLoginAtSysStart->setChecked(false);
  EXPECT_EQ(s->iAutoLoginAtSysStartup, 0);

  // The link text is "#", so the opened pages come from the window itself; opened_ records them in
  // order.
  Q_EMIT w->linkLabel1->linkActivated(QStringLiteral("#"));
  Q_EMIT w->linkLabel2->linkActivated(QStringLiteral("#"));
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_TRUE(opened_[0].toString().endsWith(QStringLiteral("/accounts/recovery?hl=en")));
  EXPECT_TRUE(opened_[1].toString().endsWith(QStringLiteral("/SignUp?hl=en")));
}

TEST_F(MainWindowTest, ClosingHidesToTheTrayOrMinimisesWithoutOne) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "tray" : "no tray");
    // Switches the fixture between a system with a tray and one without before each window is
    // made.
    tray_ = tray;
    auto w = MakeWindow();
    w->show();
    SpinUntil([&] { return w->isVisible(); }, 2000);
    // A close that does not come from Exit keeps the application running: hidden to the tray, or
    // minimised when there is no tray.
    w->close();
    QCoreApplication::processEvents();
    if (tray) {
      EXPECT_FALSE(w->isVisible());
    } else {
      EXPECT_TRUE(w->isVisible());
      EXPECT_TRUE(w->isMinimized());
    }
    EXPECT_FALSE(w->bExitingApp);

    // "Settings..." brings it back on the Sharing page.
    w->menuItemSettings->trigger();
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isMinimized());
    EXPECT_EQ(w->tabControl1->currentIndex(), 1);

    // "Exit" saves and really closes.
    w->textBoxHubName->setText(QStringLiteral("  Kitchen  "));
    w->menuItemExit->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->bExitingApp);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(NorvoGlobalContext::Instance()->hubName, "Kitchen");
    EXPECT_FALSE(NorvoGlobalContext::Instance()->hubId.empty());
  }
}

TEST_F(MainWindowTest, AboutDialogShowsTheVersion) {
  auto w = MakeWindow();
  QString version;
  w->modal_dialog_observer = [&](QDialog* d) {
    // Posted to the dialog so that it runs inside the dialog's loop; clicking OK ends that loop,
    // so the trigger below returns.
    QTimer::singleShot(0, d, [d, &version] {
      version = d->findChild<QLabel*>(QStringLiteral("labelVersionNumber"))->text();
      d->findChild<QPushButton*>(QStringLiteral("buttonOk"))->click();
    });
  };
  w->menuItemAboutNorvoHub->trigger();
  EXPECT_EQ(version, QStringLiteral("Norvo Music Hub v1.0.4"));
}

// Each client event, delivered from another thread as the client thread delivers it.
TEST_F(MainWindowTest, ClientEventsMoveTheWindowBetweenItsStates) {
  // A shared folder is listed so that the back-online sign-in below gets past the folder check and
  // reaches the account check.
  NorvoGlobalContext::AddPublicFolderLocation(Folder("m"));
  auto w = MakeWindow();
  w->show();
  std::vector<int> handled;
  w->event_observer = [&](int code) { handled.push_back(code); };

  FromOtherThread([&] { w->OnUserEvent(NorvoEvent_Client_SignedIn); });
  EXPECT_TRUE(w->bSignedIn);
  EXPECT_EQ(w->buttonSignIn->text(), S("String2_SignOut"));
  EXPECT_TRUE(w->buttonSignIn->isEnabled());
  EXPECT_FALSE(w->buttonAddShareFolder->isEnabled());
  // Signing in hides the shown window to the tray.
  EXPECT_FALSE(w->isVisible());  // hidden to the tray
  EXPECT_EQ(sounds_, std::vector<int>{800});
  EXPECT_FALSE(w->bOnetimeUpdatePromptFlag);
  EXPECT_TRUE(boxes_.empty());  // the automatic update check found nothing and said nothing
  EXPECT_EQ(w->connection_monitor()->state(), NorvoNetworkMonitorState_SignedIn);

  FromOtherThread([&] { w->OnUserEvent(NorvoEvent_Client_SignedOut); });
  EXPECT_FALSE(w->bSignedIn);
  EXPECT_EQ(w->buttonSignIn->text(), S("String0_SignIn"));
  for (QWidget* c : std::initializer_list<QWidget*>{
           w->buttonAddShareFolder, w->buttonRemoveShareFolder, w->btnRemoveAllFolders,
           w->btnScanFiles, w->listBoxShareFolders, w->textBoxHubName, w->button_LinkAccount}) {
    EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
  }

  FromOtherThread([&] { w->OnUserEvent(NorvoEvent_Client_AuthFailed); });
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, NorvoBoxKind::Error);
  EXPECT_EQ(boxes_[0].caption, S("String3_LoginFailedTitle"));
  EXPECT_EQ(boxes_[0].text, S("String4_LoginFailedMessage"));
  boxes_.clear();

  FromOtherThread([&] { w->OnUserEvent(NorvoEvent_Connection_FailedWithAutoReconnect); });
  EXPECT_EQ(w->labelAppEventMsg->text(), S("String16_ConnectionFailedWithAutoReconnect"));
  EXPECT_FALSE(w->bSignedOutByUser);
  EXPECT_TRUE(boxes_.empty());

  FromOtherThread([&] { w->OnUserEvent(NorvoEvent_Connection_Failed); });
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, QStringLiteral("Cannot sign in"));
  EXPECT_EQ(boxes_[0].text,
            QStringLiteral("An error occurred during signing in, please try again."));
  // After a plain connection failure the monitor waits for the session to end instead of going
  // offline.
  EXPECT_EQ(w->connection_monitor()->state(), NorvoNetworkMonitorState_WaitingForSignOut);
  boxes_.clear();

  // The session's last event both moves the monitor offline and deletes the finished client thread
  // object.
  FromOtherThread([&] { w->OnUserEvent(NorvoEvent_Client_Destroyed); });
  EXPECT_EQ(w->connection_monitor()->state(), NorvoNetworkMonitorState_Offline);
  EXPECT_EQ(w->client_thread(), nullptr);  // the finished session's thread object is gone

  // Back on line signs in: with no account the sign-in dialog comes up (closed here unanswered).
  w->modal_dialog_observer = [](QDialog* d) { QTimer::singleShot(0, d, &QDialog::reject); };
  FromOtherThread([&] { w->OnUserEvent(NorvoEvent_Client_BackOnLine); });
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, S("String35_LinkErrTitle"));

  FromOtherThread([&] { w->OnUserEvent(999); });  // only logged
  // One code for each of the eight events delivered above, in the order they were delivered,
  // ending with the unknown 999.
  EXPECT_EQ(handled, (std::vector<int>{100, 101, 102, 302, 301, 104, 103, 999}));
}

// The monitor's events reach the window from the monitor's thread, which waits for the handler;
// the handler may stop the monitor right there.
TEST_F(MainWindowTest, MonitorEventsAndStoppingTheMonitorFromItsOwnEvent) {
  monitor_timing_ = {20, 20, 0};
  auto w = MakeWindow();
  std::vector<int> handled;
  w->event_observer = [&](int code) {
    handled.push_back(code);
    // Stops the monitor from inside the handler while the monitor's thread is still waiting for
    // that handler; this must not hang.
    if (code == NorvoEvent_Connection_FailedWithAutoReconnect) w->connection_monitor()->Stop();
  };
  // Taking the network away lets the monitor report a failure with automatic reconnection.
  network_ = 0;
  ASSERT_TRUE(SpinUntil([&] { return !handled.empty(); }, 10000));
  EXPECT_EQ(w->labelAppEventMsg->text(), S("String16_ConnectionFailedWithAutoReconnect"));
  // Stopped: the network's return raises nothing any more.
  network_ = 1;
  // Waits the full 300 ms while serving events, giving a stopped monitor time to report the
  // network's return if it still could.
  SpinUntil([] { return false; }, 300);
  EXPECT_EQ(handled, std::vector<int>{NorvoEvent_Connection_FailedWithAutoReconnect});

  // Started again offline, the monitor's return signs in (here: no folder, so the box says so).
  handled.clear();
  // Starting in the offline state makes the monitor report being back online once it sees the
  // network, and the window then tries to sign in.
  w->connection_monitor()->Start(NorvoNetworkMonitorState_Offline);
  ASSERT_TRUE(SpinUntil([&] { return !handled.empty(); }, 10000));
  EXPECT_EQ(handled[0], NorvoEvent_Client_BackOnLine);
  ASSERT_FALSE(boxes_.empty());
  // The sign-in stops at the missing folder, so the last box is the no-folder one.
  EXPECT_EQ(boxes_.back().text, S("String13_SignInButNoSharedFolderDlgTitle"));
}

TEST_F(MainWindowTest, MinimisingHidesToTheTrayAndTheTrayBringsItBack) {
  auto w = MakeWindow();
  w->show();
  w->showMinimized();
  // Minimising hides the window to the tray; the hide is not immediate, hence the spin.
  EXPECT_TRUE(SpinUntil([&] { return !w->isVisible(); }, 5000));
  Q_EMIT w->notifyIcon1->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isMinimized());
}

TEST_F(MainWindowTest, DeviceListFollowsStreamingAndPresence) {
  auto w = MakeWindow();
  auto send = [&](_NorvoStreamingDevice d) {
    // The record is taken by value and FromOtherThread joins before returning, so the pointer
    // stays valid for the whole call.
    FromOtherThread([&] { w->OnRemoteDeviceActivity(&d); });
  };
  send(Device(0, "ann@x/phone", "/music/one.mp3"));
  // A second start from the same jid keeps its one row and the first file name, as checked below.
  send(Device(0, "ann@x/phone", "/music/two.mp3"));  // no stop between: still one row
  // 200 characters of content are shown cut to 131.
  send(Device(0, "bob@x/tab", std::string(200, 'p')));
  QTreeWidget* list = w->listViewStreamingDevices;
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Ann"));
  EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("Phone"));
  EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("/music/one.mp3"));
  EXPECT_EQ(list->topLevelItem(1)->text(2).size(), 131);

  // A record whose content field is full to the last byte is still cut at 131.
  _NorvoStreamingDevice full = Device(0, "cy@x/pad", "");
  // Overwrites the terminator too, so the content field has no NUL at all.
  std::memset(full.content, 'q', sizeof(full.content));
  send(full);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(2)->text(2).size(), 131);

  // Activity 1 from the phone removes its row; bob's row moves up to index 0, found by the jid
  // kept under Qt::UserRole.
  send(Device(1, "ann@x/phone", ""));
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->data(0, Qt::UserRole).toString(), QStringLiteral("bob@x/tab"));

  // The device going away removes its row and its picture.
  QImage img(8, 8, QImage::Format_RGB32);
  img.fill(Qt::red);
  QByteArray png;
  QBuffer buf(&png);
  img.save(&buf, "PNG");
  FromOtherThread(
      [&] { w->OnRosterVCardReceived("bob@x/tab", "Bob", png.toBase64().toStdString()); });
  EXPECT_TRUE(w->imageListRosterImg.contains(QStringLiteral("bob@x/tab")));
  // An unavailable presence for the jid removes both its device row and its stored picture.
  _NorvoRosterSubscriptionMsg gone{};
  gone.type = ROSTER_SUB_UNAVAILABLE;
  std::snprintf(gone.jid, sizeof(gone.jid), "%s", "bob@x/tab");
  FromOtherThread([&] { w->OnRosterSubscriptionMsgReceived(&gone); });
  EXPECT_EQ(list->topLevelItemCount(), 1);
  EXPECT_FALSE(w->imageListRosterImg.contains(QStringLiteral("bob@x/tab")));
}

TEST_F(MainWindowTest, ScanShowsTheProgressDialogForBothKindsOfRebuild) {
  const std::string folder = Folder("library");
  NorvoGlobalContext::AddPublicFolderLocation(folder);
  auto w = MakeWindow();
  struct Seen {
    QString title, main;
    bool visible = false;
  };
  std::vector<Seen> seen;
  // Every modal dialog here is the progress dialog; its title and main text are recorded as it
  // opens.
  w->modal_dialog_observer = [&](QDialog* d) {
    auto* p = static_cast<norvopc::NorvoProgressDialog*>(d);
    seen.push_back({p->windowTitle(), p->labelMainMsg->text(), false});
    // Posted to the dialog so that it runs inside the dialog's loop, where the dialog should be
    // showing.
    QTimer::singleShot(0, d, [&seen, d] { seen.back().visible = d->isVisible(); });
  };
  w->btnScanFiles->click();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, S("String8_Scanning"));
  EXPECT_EQ(seen[0].main, S("String10_ScanDialogLable"));
  EXPECT_EQ(w->progress_dialog()->labelMessage1->text(), S("String9_UpdatingDb"));
  EXPECT_TRUE(w->progress_dialog()->labelMessage2->text().isEmpty());
  // After the rebuild the dialog is hidden again, its second line is empty and the rescan flag is
  // cleared.
  EXPECT_FALSE(w->progress_dialog()->isVisible());
  EXPECT_EQ(NorvoGlobalContext::Instance()->iRescanNeeded, 0);

  // The rebuild started before a sign-in shows the same dialog with a different main text.
  EXPECT_TRUE(w->StartFileScanThread(true));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].main, S("String15_ScanDialogLable_BeforeSigin"));
}

// A library that cannot be written is said so; the rescan stays pending and sign-in waits.
TEST_F(MainWindowTest, AScanThatCannotWriteTheLibraryIsAnError) {
  NorvoGlobalContext::AddPublicFolderLocation(Folder("library"));
  // A folder where the database file belongs: SQLite cannot open it, whoever runs the test.
  ASSERT_EQ(::mkdir(NorvoMediaDBManager::GetFullDBFilePath().c_str(), 0700), 0);
  auto w = MakeWindow();
  w->modal_dialog_observer = [](QDialog*) {};
  NorvoGlobalContext::SetRescanNeeded(true);
  // The scan reports failure through its return value as well as the error box.
  EXPECT_FALSE(w->StartFileScanThread(true));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, norvopc::NorvoBoxKind::Error);
  EXPECT_EQ(boxes_[0].caption, QStringLiteral("Scan failed"));
  // The flag stays set, so the next sign-in will try to rebuild again.
  EXPECT_EQ(NorvoGlobalContext::Instance()->iRescanNeeded, 1);
  // Signing in scans first: it fails the same way and the hub stays signed out.
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // An account is stored so that the sign-in gets past the account check and reaches the scan.
  s->accountUserName = "ann@example.org";
  s->accountPassword = "pw";
  w->buttonSignIn->click();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].caption, QStringLiteral("Scan failed"));
  // Either no client thread object exists or it never started; both mean the hub stays signed out.
  EXPECT_TRUE(w->client_thread() == nullptr || !w->client_thread()->IsRunning());
  EXPECT_EQ(w->buttonSignIn->text(), QStringLiteral("Sign In"));
}

}  // namespace
}  // namespace window_test
