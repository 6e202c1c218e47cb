// What the window asks of the desktop around it: message boxes, the folder chooser, opening an
// address, the network check and the sounds. The defaults talk to the real desktop; tests replace
// single members to answer boxes and choosers themselves and to record what was shown.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <functional>

#include "client/NorvoConnectionMonitorThread.h"

namespace norvopc {

enum class NorvoBoxKind {
  Error,        // OK, warning icon
  Information,  // OK, information icon
  YesNo,        // Yes / No, warning icon; Yes confirms
};

struct NorvoWindowEnvironment {
  // Returns the button pressed (QMessageBox::Ok, Yes or No).
  std::function<QMessageBox::StandardButton(QWidget* parent, NorvoBoxKind kind,
                                            const QString& caption, const QString& text)>
      message_box;
  // The chosen folder, or an empty text when the user cancelled.
  std::function<QString(QWidget* parent)> choose_folder;
  std::function<void(const QUrl&)> open_url;
  // NorvoNetworkAliveFlags bits, 0 when the machine has no network.
  NorvoConnectionMonitorThread::NetworkCheck network_flags;
  NorvoConnectionMonitorThread::Timing monitor_timing;
  // Plays the sound resource 800 (signed in) or 801 (update offered), without waiting.
  std::function<void(int id)> play_sound;
  // Whether a notification area exists; without one closing the window only minimises it.
  std::function<bool()> tray_available;

  // The desktop's own behaviour for every member left empty.
  static NorvoWindowEnvironment Desktop(NorvoWindowEnvironment overrides = {});
};

}  // namespace norvopc
