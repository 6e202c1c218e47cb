// The hub's pictures, painted here at whatever size and pixel ratio a screen asks for, so they
// stay sharp at 100% and 200% scaling. Names follow the resource names the window uses:
// "applogo_blue", "applogo_gray", "ic_action_user.png", "ic_action_share_2.png",
// "ic_action_wizard.png", "ic_action_import.png", "ic_action_export.png", "ic_action_link.png",
// "ic_action_lock_open.png", "banner", "user_initial".
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace norvopc::NorvoIcons {

QIcon Icon(const QString& name);
// A picture of `width` x `height` device-independent pixels at the given pixel ratio.
QPixmap Picture(const QString& name, int width, int height, qreal ratio);

}  // namespace norvopc::NorvoIcons
