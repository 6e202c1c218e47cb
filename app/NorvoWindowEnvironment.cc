/*
 * Gives the window's desktop hooks their real implementations: Desktop takes a
 * NorvoWindowEnvironment and fills each empty function member with a desktop default. Members the
 * caller has already set are kept as they are, and monitor_timing is passed through untouched.
 */
#include "app/NorvoWindowEnvironment.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include "app/NorvoSounds.h"

namespace norvopc {

namespace {

// Maps each NorvoBoxKind onto a Qt static box; Error and YesNo both use the warning icon.
QMessageBox::StandardButton ShowBox(QWidget* parent, NorvoBoxKind kind, const QString& caption,
                                    const QString& text) {
  switch (kind) {
    case NorvoBoxKind::Error:
      return QMessageBox::warning(parent, caption, text, QMessageBox::Ok);
    case NorvoBoxKind::Information:
      return QMessageBox::information(parent, caption, text, QMessageBox::Ok);
    case NorvoBoxKind::YesNo:
      // No is the default button, so pressing Enter declines.
      return QMessageBox::warning(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No);
  }
  // Reached only for a kind value outside the three enumerators.
  return QMessageBox::NoButton;
}

// Qt's chooser returns an empty string when the user cancels, which matches the choose_folder
// contract.
QString ChooseFolder(QWidget* parent) {
  // Rooted at the top of the file system, the closest thing to "the computer".
  return QFileDialog::getExistingDirectory(parent, QString(), QStringLiteral("/"),
                                           QFileDialog::ShowDirsOnly);
}

}  // namespace

NorvoWindowEnvironment NorvoWindowEnvironment::Desktop(NorvoWindowEnvironment o) {
  if (!o.message_box) o.message_box = &ShowBox;
  if (!o.choose_folder) o.choose_folder = &ChooseFolder;
  // The lambda discards openUrl's success flag.
  if (!o.open_url) o.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  if (!o.network_flags) o.network_flags = &NorvoConnectionMonitorThread::SystemNetworkFlags;
  if (!o.play_sound) o.play_sound = &NorvoSounds::Play;
  if (!o.tray_available) o.tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  return o;
}

}  // namespace norvopc
