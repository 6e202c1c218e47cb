/*
 * Builds and runs the hub's main window: it constructs the three tabs and the tray, creates the
 * client thread and the update dialog, and loads the saved settings into the controls. Then it
 * decides how the network monitor starts and whether to sign in at once. Sign-in and sign-out go
 * through HandleSignInSignOut, which ConnectControls wires to the sign-in button and which the
 * constructor may queue so it runs once the event loop does. Closing the window only hides it to
 * the tray unless ExitApp has set bExitingApp; the destructor sets closing_, logs out, waits for
 * the client thread, and then releases the monitor, scanner and client in that order.
 */
#include "app/NorvoPCMainForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>

#include "app/NorvoDialogs.h"
#include "app/NorvoIcons.h"
#include "app/NorvoStrings.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBScannerThread.h"
#include "client-core/NorvoUserDataSave.h"
#include "client-core/NorvoWinUtilities.h"
#include "client/NorvoConnectionMonitorThread.h"
#include "client/NorvoJingleClientThread.h"
#include "messaging/base/logging.h"

namespace norvopc {

NorvoPCMainForm::NorvoPCMainForm(bool auto_start, QWidget* parent,
                                 NorvoWindowEnvironment environment)
    : QMainWindow(parent),
      auto_start_(auto_start),
      env_(NorvoWindowEnvironment::Desktop(std::move(environment))),
      account_config_(NorvoAccountConfig::FromEnvironment()) {
  setObjectName(QStringLiteral("NorvoPCMainForm"));
  // When NORVO_XMPP_SERVER is set its value is kept in started_xmpp_server_; when unset that
  // member keeps its default.
  if (const char* server = std::getenv("NORVO_XMPP_SERVER")) started_xmpp_server_ = server;
  // 1. Controls and title. (The named mutex of other systems has no use here: one copy per
  // session is enforced at start-up.)
  setWindowTitle(NorvoStrings::Get("String23_MainWinTitle"));
  setWindowIcon(NorvoIcons::Icon(QStringLiteral("applogo_blue")));
  auto* central = new QWidget(this);
  auto* central_layout = new QVBoxLayout(central);
  central_layout->setContentsMargins(8, 8, 8, 8);
  tabControl1 = new QTabWidget(central);
  tabControl1->setObjectName(QStringLiteral("tabControl1"));
  tabControl1->setIconSize(QSize(20, 20));
  // The pages are created without a parent; addTab reparents them to the tab widget, which then
  // owns them.
  tabPageAccount = new QWidget();
  tabPageAccount->setObjectName(QStringLiteral("tabPageAccount"));
  tabPageSetting = new QWidget();
  tabPageSetting->setObjectName(QStringLiteral("tabPageSetting"));
  tabPageAdvanced = new QWidget();
  tabPageAdvanced->setObjectName(QStringLiteral("tabPageAdvanced"));
  tabControl1->addTab(tabPageAccount, NorvoIcons::Icon(QStringLiteral("ic_action_user.png")),
                      QStringLiteral("Account"));
  tabControl1->addTab(tabPageSetting, NorvoIcons::Icon(QStringLiteral("ic_action_share_2.png")),
                      QStringLiteral("Sharing"));
  tabControl1->addTab(tabPageAdvanced, NorvoIcons::Icon(QStringLiteral("ic_action_wizard.png")),
                      QStringLiteral("Advanced"));
  central_layout->addWidget(tabControl1);
  setCentralWidget(central);
  // The Build* calls create the widgets that the later steps fill in and ConnectControls wires, so
  // they must come first.
  BuildAccountPage();
  BuildSharingPage();
  BuildAdvancedPage();
  BuildTray();
  resize(640, 440);

  // 2. The client thread of the first sign-in and the update dialog.
  client_thread_ = std::make_unique<NorvoJingleClientThread>();
  // With SetUI(this), the window receives the client thread's callbacks.
  client_thread_->SetUI(this);
  updateDlg = new NorvoUpdateDialog(env_.open_url, this);

  // 3. The account.
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // A user name with either a display name or a password counts as linked; otherwise the linked
  // flag stays as the global context already has it.
  if (!s->accountUserName.empty() && !s->accountDisplayName.empty()) {
    NorvoGlobalContext::SetAccountLinked(true);
    LOG(LS_INFO) << "MAIN - LoadUserData Ok - account is already linked.";
  }
  if (!s->accountUserName.empty() && !s->accountPassword.empty()) {
    NorvoGlobalContext::SetAccountLinked(true);
  }
  UpdateUserInfoOnUi(NorvoGlobalContext::IsAccountLinked());

  // 4-5. Hub name, options, folders, tray.
  textBoxHubName->setText(QString::fromStdString(
      s->hubName.empty() ? NorvoUserDataSave::DefaultHubName() : s->hubName));
  // These values are loaded before ConnectControls, so setting them does not write back through
  // the toggled and valueChanged handlers.
  checkBoxAutoLoginAtAppStart->setChecked(s->iAutoLoginAtAppStartup == 1);
  checkBoxAutoLoginAtSysStart->setChecked(s->iAutoLoginAtSysStartup == 1);
  checkBoxAllowFriendAccess->setChecked(s->iAllowFriendAccess == 1);
  // Only 1 to 5 are kept; any other saved value, such as 0 or 9, is shown as 1.
  numericMaxConcurrentStreaming->setValue(s->iMaxConcurrentStreaming >= 1 &&
                                                  s->iMaxConcurrentStreaming <= 5
                                              ? s->iMaxConcurrentStreaming
                                              : 1);
  // A null folder list means no shared folders are listed.
  if (s->publicFolderList) {
    for (const std::string& f : *s->publicFolderList) {
      listBoxShareFolders->addItem(QString::fromStdString(f));
    }
  }
  notifyIcon1->show();
  ConnectControls();
  // NORVO_HUB_PAGE=devices opens on the page of the streaming devices (scripts/run --demo).
  if (const char* page = std::getenv("NORVO_HUB_PAGE"); page && std::strcmp(page, "devices") == 0) {
    tabControl1->setCurrentWidget(tabPageAdvanced);
  }

  // 6-7. The network, the monitor and the automatic sign-in (once the loop runs).
  if (!NetworkAlive()) {
    LOG(LS_INFO) << "MAIN - Network connection is not available";
    RestartMonitor(NorvoNetworkMonitorState_Offline);
    // Offline at start: automatic sign-in only shows a message here, and the monitor starts in the
    // offline state.
    if (s->iAutoLoginAtAppStartup == 1) {
      labelAppEventMsg->setText(NorvoStrings::Get("String16_ConnectionFailedWithAutoReconnect"));
    }
  } else {
    RestartMonitor(NorvoNetworkMonitorState_Online);
    if (s->iAutoLoginAtAppStartup == 1) {
      LOG(LS_INFO) << "Auto-login at app start up is enabled, start login now.";
      // A zero-delay timer starts sign-in once the event loop runs, after the constructor has
      // returned.
      QTimer::singleShot(0, this, [this] { HandleSignInSignOut(); });
    } else if (auto_start_ && s->iAutoLoginAtSysStartup == 1) {
      LOG(LS_INFO) << "Auto-login at sys start up is enabled and this is a sys reboot, start "
                      "login now.";
      QTimer::singleShot(0, this, [this] {
        HideToTray();
        HandleSignInSignOut();
      });
    }
  }
}

NorvoPCMainForm::~NorvoPCMainForm() {
  // Set first, so calls still arriving during shutdown can see that the window is closing.
  closing_.store(true);
  // Calls already on their way are served (and dropped) while the session ends.
  if (client_thread_ && client_thread_->IsRunning()) {
    client_thread_->LogOut();
    // Up to 3000 rounds, each serving events for at most 10 ms and then sleeping 5 ms, so calls
    // the client thread posts to the window can finish while it stops.
    for (int i = 0; i < 3000 && client_thread_->IsRunning(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
  }
  // The monitor and scanner are released before the client thread.
  monitor_.reset();
  scanner_.reset();
  client_thread_.reset();
}

void NorvoPCMainForm::ConnectControls() {
  connect(buttonSignIn, &QPushButton::clicked, this, [this] {
    // When signed in, a click signs out and bSignedOutByUser records that the user asked for it;
    // when signed out, signing in first needs a network.
    if (bSignedIn) {
      bSignedOutByUser = true;
      HandleSignInSignOut();
    } else if (!NetworkAlive()) {
      Box(NorvoBoxKind::Information, NorvoStrings::Get("String17_NoAvailableNetworkConnection"),
          NorvoStrings::Get("String18_UserPressedSignInBtnWithoutConnection"));
    } else {
      HandleSignInSignOut();
    }
  });
  // The same button links or unlinks, chosen by the current linked state, and either needs a
  // network.
  connect(button_LinkAccount, &QPushButton::clicked, this, [this] {
    if (!NetworkAlive()) {
      Box(NorvoBoxKind::Information, NorvoStrings::Get("String17_NoAvailableNetworkConnection"),
          NorvoStrings::Get("String18_UserPressedSignInBtnWithoutConnection"));
    } else if (!NorvoGlobalContext::IsAccountLinked()) {
      StartAccountLinkHandling();
    } else {
      StartAccountUnLinkHandling(false);
    }
  });
  connect(button_PasswordAccount, &QPushButton::clicked, this,
          &NorvoPCMainForm::StartPasswordAccountHandling);
  connect(buttonAddShareFolder, &QPushButton::clicked, this, &NorvoPCMainForm::OnAddShareFolder);
  connect(buttonRemoveShareFolder, &QPushButton::clicked, this,
          &NorvoPCMainForm::OnRemoveShareFolder);
  connect(btnRemoveAllFolders, &QPushButton::clicked, this, &NorvoPCMainForm::OnRemoveAllFolders);
  connect(btnScanFiles, &QPushButton::clicked, this, [this] { StartFileScanThread(false); });
  connect(checkBoxAutoLoginAtAppStart, &QCheckBox::toggled, this,
          [](bool on) { NorvoGlobalContext::SetAutoLoginAtAppStartup(on); });
  connect(checkBoxAutoLoginAtSysStart, &QCheckBox::toggled, this, [](bool on) {
    NorvoGlobalContext::SetAutoLoginAtSysStartup(on);
    // Failing to write the start-up entry is only logged; the setting and the check box stay on.
    if (on && !NorvoWinUtilities::EnableAutoStart()) {
      LOG(LS_WARNING) << "checkBoxAutoLoginAtSysStart - the log-in entry cannot be written";
    }
  });
  connect(checkBoxAllowFriendAccess, &QCheckBox::toggled, this,
          [](bool on) { NorvoGlobalContext::SetAllowFriendAccess(on); });
  connect(numericMaxConcurrentStreaming, &QSpinBox::valueChanged, this,
          [](int v) { NorvoGlobalContext::SetMaxConcurrentStreaming(v); });
  connect(linkLabel1, &QLabel::linkActivated, this,
          [this] { OpenLink("String21_Link_CannotAccessGoogleAccount"); });
  connect(linkLabel2, &QLabel::linkActivated, this,
          [this] { OpenLink("String22_Link_CreateNewGoogleAccount"); });
  connect(notifyIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason r) {
            // Only a plain click on the tray icon restores the window.
            if (r == QSystemTrayIcon::Trigger) RestoreWindow();
          });
  connect(notifyIcon1, &QSystemTrayIcon::messageClicked, this, &NorvoPCMainForm::RestoreWindow);
  connect(menuItemSettings, &QAction::triggered, this, [this] {
    // Index 1 is the Sharing tab.
    tabControl1->setCurrentIndex(1);
    RestoreWindow();
  });
  connect(menuItemUpdate, &QAction::triggered, this, [this] { CheckAndUpdate(true); });
  connect(menuItemAboutNorvoHub, &QAction::triggered, this, [this] {
    // A fresh About dialog on the stack for each request, shown through ExecModal and destroyed
    // when that returns.
    NorvoAboutDialog about(env_.open_url, this);
    ExecModal(&about);
  });
  connect(menuItemExit, &QAction::triggered, this, &NorvoPCMainForm::ExitApp);
}

void NorvoPCMainForm::ShowFromOtherInstance() {
  RestoreWindow();
  LOG(LS_INFO) << "norvopc::NorvoPCMainForm::ShowFromOtherInstance - window shown for another "
                  "copy, visible: "
               << isVisible();
}

void NorvoPCMainForm::RestoreWindow() {
  // showNormal undoes a minimised or hidden state; raise and activateWindow then bring the window
  // to the front.
  if (isMinimized() || isHidden()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void NorvoPCMainForm::HideToTray() {
  if (!env_.tray_available()) {
    // Without a notification area a hidden window could not be reached again.
    showMinimized();
    return;
  }
  notifyIcon1->show();
  hide();
}

void NorvoPCMainForm::ExitApp() {
  // bExitingApp lets closeEvent accept the close instead of hiding to the tray.
  bExitingApp = true;
  notifyIcon1->hide();
  PersistUserData();
  close();
  // A window hidden in the tray does not count as the last one closing: end the loop here (only
  // a running one; without one, exit would end the next loop the moment it starts).
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

void NorvoPCMainForm::closeEvent(QCloseEvent* event) {
  if (bExitingApp) {
    event->accept();
    return;
  }
  // Without ExitApp, closing is refused and the window goes to the tray, so the program keeps
  // running.
  event->ignore();
  HideToTray();
}

void NorvoPCMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimising hides to the tray only when a tray exists. The hide is queued so the state change
  // completes first, and it is checked again in case the window was restored in between.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && env_.tray_available()) {
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) HideToTray();
    });
  }
}

bool NorvoPCMainForm::eventFilter(QObject* watched, QEvent* event) {
  // Both the list and its viewport are watched, because drag events reach the viewport.
  if (watched == listBoxShareFolders || watched == listBoxShareFolders->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* e = static_cast<QDropEvent*>(event);
        // Only lists of files are offered the drop.
        if (e->mimeData()->hasUrls() && listBoxShareFolders->isEnabled()) {
          e->setDropAction(Qt::CopyAction);
          e->accept();
        } else {
          e->ignore();
        }
        // Returning true keeps the list's own drag handling from acting on the event.
        return true;
      }
      case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        QStringList paths;
        for (const QUrl& url : e->mimeData()->urls()) {
          // Only local files are collected; other URLs are skipped.
          if (url.isLocalFile()) paths << url.toLocalFile();
        }
        if (listBoxShareFolders->isEnabled()) AddDroppedPaths(paths);
        // The drop is accepted even when the list is disabled, but then nothing is added.
        e->acceptProposedAction();
        return true;
      }
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

QMessageBox::StandardButton NorvoPCMainForm::Box(NorvoBoxKind kind, const QString& caption,
                                                 const QString& text) {
  return env_.message_box(this, kind, caption, text);
}

bool NorvoPCMainForm::NetworkAlive() {
  // No network callback counts as offline; any non-zero flags count as online.
  const int flags = env_.network_flags ? env_.network_flags() : 0;
  if (flags == 0) LOG(LS_INFO) << "NorvoPCMainForm - Offline";
  return flags != 0;
}

void NorvoPCMainForm::RestartMonitor(int state) {
  // An existing monitor is stopped and restarted in the new state; one is created only the first
  // time, with the environment's timing and network probe.
  if (monitor_) monitor_->Stop();
  if (!monitor_) {
    monitor_ =
        std::make_unique<NorvoConnectionMonitorThread>(env_.monitor_timing, env_.network_flags);
    monitor_->SetUI(this);
  }
  monitor_->Start(static_cast<NorvoNetworkMonitorState>(state));
}

}  // namespace norvopc
