// The small windows of the hub: the scan progress dialog, the About dialog and the update offer.
// All live on the window thread; only the progress dialog is called from another thread (the
// scanner), and it moves those calls to its own thread, waiting for each one.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <functional>
#include <initializer_list>
#include <string>

#include "client-core/NorvoMediaDBScannerThread.h"

namespace norvopc {

// Runs `fn` on `target`'s thread and returns when it has run (at once when already there).
void InvokeBlocking(QObject* target, const std::function<void()>& fn);

class NorvoProgressDialog : public QDialog, public NorvoProgressUI {
  Q_OBJECT
 public:
  explicit NorvoProgressDialog(QWidget* parent = nullptr);

  // A rebuild that a sign-in waits for says so in the main text.
  void UpdateLableContent(bool isSigninStarted);

  // NorvoProgressUI; from any thread.
  void OnMessage(int hint, const std::string& message) override;
  void OnFinish(int value) override;

  QLabel* labelMainMsg;
  QLabel* labelMessage1;
  QLabel* labelMessage2;
  QProgressBar* progressBar1;
  QLabel* pictureBox1;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  bool finished_ = false;
};

class NorvoAboutDialog : public QDialog {
  Q_OBJECT
 public:
  NorvoAboutDialog(std::function<void(const QUrl&)> open_url, QWidget* parent = nullptr);

  QLabel* label1;
  QLabel* labelVersionNumber;
  QLabel* labelRights;
  QLabel* linkLabelNorvoWebSite;
  QPushButton* buttonOk;
};

class NorvoUpdateDialog : public QDialog {
  Q_OBJECT
 public:
  NorvoUpdateDialog(std::function<void(const QUrl&)> open_url, QWidget* parent = nullptr);

  void UpdateLableContent(const QString& updateMsg, const QString& updateUrl);

  QString updateUrl;
  QString latestVersion;
  QLabel* label1;
  QLabel* labelMsg;
  QPushButton* buttonYes;
  QPushButton* buttonNo;

 private:
  std::function<void(const QUrl&)> open_url_;
};

// A banner across the top of a dialog: the logo on a blue band.
QLabel* MakeBanner(QWidget* parent, int height);
// Lays `dialog` out as a banner over a padded body of fixed size; returns the body's layout (and
// the banner in *banner when asked).
QVBoxLayout* BeginBannerDialog(QDialog* dialog, int banner_height, QLabel** banner = nullptr);
// A row of buttons at the bottom of `body`: `left` (may be null) on the left, the others on the
// right in order.
void AddButtonRow(QVBoxLayout* body, QPushButton* left, std::initializer_list<QPushButton*> right);
// A label in bold with an object name.
QLabel* BoldLabel(const QString& text, QWidget* parent, const char* name);

}  // namespace norvopc
