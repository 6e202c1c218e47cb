// The hub's one window: the Account, Sharing and Advanced pages, the list of devices streaming
// now, and the tray icon that keeps the hub reachable while the window is hidden.
//
// The window lives on the process's first thread. It owns the client thread of the current
// sign-in, the connection monitor and the scanner thread, and receives their events through
// NorvoUI: each call is moved to the window's thread and the caller waits until it has been
// handled. Closing the window hides it in the tray (or, without a tray, minimises it); only the
// tray menu's "Exit" ends the program.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/NorvoWindowEnvironment.h"
#include "client-core/NorvoAccountConfig.h"
#include "client/NorvoUI.h"

class QNetworkAccessManager;
class NorvoJingleClientThread;
class NorvoConnectionMonitorThread;
class NorvoMediaDBScannerThread;

namespace norvopc {

class NorvoUpdateDialog;
class NorvoProgressDialog;
class NorvoAuthDialog;

class NorvoPCMainForm : public QMainWindow, public NorvoUI {
  Q_OBJECT
 public:
  // `auto_start`: the program was started at log-on ("auto").
  explicit NorvoPCMainForm(bool auto_start, QWidget* parent = nullptr,
                           NorvoWindowEnvironment environment = {});
  ~NorvoPCMainForm() override;

  // Brings the window back (also from minimised or hidden) and to the front. Window thread only.
  void ShowFromOtherInstance();
  bool auto_start() const { return auto_start_; }

  // NorvoUI: from any thread; each waits until the window's thread has handled it.
  void OnUserEvent(int code) override;
  void OnRemoteDeviceActivity(_NorvoStreamingDevice* device) override;
  void OnRosterVCardReceived(const std::string& jid, const std::string& full_name,
                             const std::string& img_b64) override;
  void OnRosterSubscriptionMsgReceived(_NorvoRosterSubscriptionMsg* msg) override;

  // Actions, as the controls and the tray menu run them (public for the tray and for tests).
  void HandleSignInSignOut();
  bool StartFileScanThread(bool isSigninStarted);
  bool PersistUserData();
  void CheckAndUpdate(bool bUserInteraction);
  void StartAccountLinkHandling();
  void StartAccountUnLinkHandling(bool force);
  void StartPasswordAccountHandling();
  void RestoreWindow();
  void HideToTray();
  void ExitApp();
  // Adds the dropped paths that are folders not yet listed; returns how many were added.
  int AddDroppedPaths(const QStringList& paths);

  // The account provider and update addresses (read from the environment at construction).
  NorvoAccountConfig& account_config() { return account_config_; }
  NorvoJingleClientThread* client_thread() const { return client_thread_.get(); }
  NorvoConnectionMonitorThread* connection_monitor() const { return monitor_.get(); }
  // Called on the window's thread after every handled client event (for tests and tools).
  std::function<void(int code)> event_observer;
  // Called with each dialog the window is about to show modally (tests answer it from here).
  std::function<void(QDialog*)> modal_dialog_observer;
  // The rebuild's dialog, once a rebuild has run.
  NorvoProgressDialog* progress_dialog() const { return progress_dialog_; }

  // Controls, under the names the window has always used.
  QTabWidget* tabControl1;
  QWidget* tabPageAccount;
  QWidget* tabPageSetting;
  QWidget* tabPageAdvanced;
  QGroupBox* groupBox_Account;
  QLabel* pictureBox_UserImg;
  QLabel* label_DisplayName;
  QLabel* label_AccountName;
  QPushButton* button_LinkAccount;
  QPushButton* button_PasswordAccount;
  QGroupBox* groupBox_Hub;
  QLineEdit* textBoxHubName;
  QPushButton* buttonSignIn;
  QCheckBox* checkBoxAutoLoginAtAppStart;
  QCheckBox* checkBoxAutoLoginAtSysStart;
  QLabel* linkLabel1;
  QLabel* linkLabel2;
  QLabel* labelAppEventMsg;
  QGroupBox* groupBoxSharedFolders;
  QListWidget* listBoxShareFolders;
  QPushButton* buttonAddShareFolder;
  QPushButton* buttonRemoveShareFolder;
  QPushButton* btnRemoveAllFolders;
  QPushButton* btnScanFiles;
  QGroupBox* groupBoxHubAccess;
  QCheckBox* checkBoxAllowFriendAccess;
  QGroupBox* groupBoxConcurrentStreaming;
  QSpinBox* numericMaxConcurrentStreaming;
  QGroupBox* groupBox1;
  QTreeWidget* listViewStreamingDevices;
  QSystemTrayIcon* notifyIcon1;
  QMenu* contextMenuStrip1;
  QAction* menuItemSettings;
  QAction* menuItemUpdate;
  QAction* menuItemAboutNorvoHub;
  QAction* menuItemExit;
  NorvoUpdateDialog* updateDlg;

  // Window state.
  bool bSignedIn = false;
  bool bSignedOutByUser = false;
  bool bFirstSignIn = true;
  bool bOnetimeUpdatePromptFlag = true;
  bool bExitingApp = false;
  bool bHandlingAuth2Err = false;
  // Contact pictures by JID.
  QMap<QString, QPixmap> imageListRosterImg;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Layout (NorvoPCMainFormLayout.cc).
  void BuildAccountPage();
  void BuildSharingPage();
  void BuildAdvancedPage();
  void BuildTray();
  void ConnectControls();

  // Events and states (NorvoPCMainFormEvents.cc).
  void HandleUserEvent(int code);
  void EnterSigningInState();
  void EnterSignedInState();
  void EnterSignedOutState();
  void AddNewStreamingDevice(const QString& jid, const QString& user, const QString& device,
                             const QString& file);
  void RemoveStreamingDevice(const QString& jid);
  void AddRosterImg(const QString& jid, const QString& img_b64);
  void handleSignIn();
  void handleSignOut();
  void RestartMonitor(int state);
  bool NetworkAlive();

  // Account (NorvoPCMainFormAccount.cc).
  void UpdateUserInfoOnUi(bool linked);
  void ClearAccountFields();
  bool QueryAccountInfoForUi(const std::string& access_token);
  void FetchUserPicture();
  int ExecModal(QDialog* dialog);
  void OpenLink(const char* key);

  // Folders (NorvoPCMainFormFolders.cc).
  void OnAddShareFolder();
  void OnRemoveShareFolder();
  void OnRemoveAllFolders();
  void AddFolder(const QString& path);
  void SetFolderControlsEnabled(bool enabled);

  QMessageBox::StandardButton Box(NorvoBoxKind kind, const QString& caption, const QString& text);
  void SetTrayIcon(bool signed_in);

  bool auto_start_;
  NorvoWindowEnvironment env_;
  NorvoAccountConfig account_config_;
  std::unique_ptr<NorvoJingleClientThread> client_thread_;
  std::unique_ptr<NorvoConnectionMonitorThread> monitor_;
  std::unique_ptr<NorvoMediaDBScannerThread> scanner_;
  NorvoProgressDialog* progress_dialog_ = nullptr;
  // Set while the window goes away: late calls from other threads are dropped, not waited for.
  std::atomic<bool> closing_{false};
  QNetworkAccessManager* picture_loader_ = nullptr;
  // NORVO_XMPP_SERVER as the program was started; a password account's server replaces it only
  // for its own sessions.
  std::optional<std::string> started_xmpp_server_;
};

}  // namespace norvopc
