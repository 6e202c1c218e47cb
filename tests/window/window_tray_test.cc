// The notification area as a desktop user meets it, on a real X server (Xvfb): with a tray host
// (trayer, started and ended by the test) the signed-in hub hides there and says so in a balloon
// that brings the window back when clicked; on a bare X server there is no tray, and the window
// is minimised instead, with no balloon pointing at an icon nobody can see. Skipped without an X
// server, and the tray case without trayer.
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <cstdlib>

#include "app/NorvoIcons.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoNativeInterface.h"
#include "tests/window/window_fixture.h"

namespace window_test {
namespace {

// Qt draws the balloon itself where the desktop has no notification service of its own.
QWidget* Balloon() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && qstrcmp(w->metaObject()->className(), "QBalloonTip") == 0) return w;
  }
  return nullptr;
}

QStringList LabelTexts(const QWidget* w) {
  QStringList texts;
  for (const QLabel* l : w->findChildren<QLabel*>()) {
    if (!l->text().isEmpty()) texts << l->text();
  }
  return texts;
}

QImage Pixels(const QIcon& icon) { return icon.pixmap(32, 32).toImage(); }

// With NORVO_SCREENSHOT_DIR set, a picture of that part of the screen (the tray and the balloon)
// for people to look at.
void SaveScreenAround(const QRect& area) {
  const QString folder = qEnvironmentVariable("NORVO_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  SpinUntil([] { return false; }, 300);  // painted
  const QRect r = area.adjusted(-12, -12, 12, 12);
  QDir().mkpath(folder);
  const QPixmap shot =
      QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  EXPECT_TRUE(shot.save(folder + QStringLiteral("/tray-balloon.png")));
}

class WindowTrayTest : public WindowFixture {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X server";
    App();
    // The cases bring their own tray host, or none: a desktop's own tray is not theirs to use.
    if (QSystemTrayIcon::isSystemTrayAvailable() && !tray_host_)
      GTEST_SKIP() << "the X server has a tray of its own";
    WindowFixture::SetUp();
    NorvoGlobalContext::AddPublicFolderLocation(Folder("music"));
  }
  void TearDown() override {
    if (tray_host_) {
      tray_host_->kill();
      tray_host_->waitForFinished(5000);
    }
    if (dir_) WindowFixture::TearDown();
  }
  // Uses the desktop's own answer, as the program does.
  std::unique_ptr<norvopc::NorvoPCMainForm> MakeDesktopWindow() {
    tray_ = QSystemTrayIcon::isSystemTrayAvailable();
    auto w = MakeWindow();
    w->show();
    SpinUntil([&] { return w->isVisible(); }, 5000);
    return w;
  }
  void SignIn(norvopc::NorvoPCMainForm* w) {
    w->OnUserEvent(NorvoEvent_Client_SignedIn);
    ASSERT_TRUE(w->bSignedIn);
    // Other windows' events (the balloon's showing, the window's hiding) settle.
    SpinUntil([] { return false; }, 300);
  }

  std::unique_ptr<QProcess> tray_host_;
};

TEST_F(WindowTrayTest, WithoutATrayTheSignedInWindowIsMinimisedAndNoBalloonShows) {
  auto w = MakeDesktopWindow();
  SignIn(w.get());
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isMinimized());
  EXPECT_EQ(Balloon(), nullptr);
  w->RestoreWindow();
  EXPECT_FALSE(w->isMinimized());
}

TEST_F(WindowTrayTest, InTheTrayTheSignedInHubSaysSoAndTheBalloonBringsTheWindowBack) {
  const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
  if (trayer.isEmpty()) GTEST_SKIP() << "trayer is not installed";
  tray_host_ = std::make_unique<QProcess>();
  tray_host_->start(
      trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
               QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
               QStringLiteral("--height"), QStringLiteral("24")});
  ASSERT_TRUE(tray_host_->waitForStarted(10000));
  ASSERT_TRUE(SpinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));

  auto w = MakeDesktopWindow();
  ASSERT_TRUE(tray_);
  EXPECT_TRUE(w->notifyIcon1->isVisible());
  EXPECT_EQ(w->notifyIcon1->toolTip(), QStringLiteral("Norvo Music Hub"));
  EXPECT_EQ(Pixels(w->notifyIcon1->icon()),
            Pixels(norvopc::NorvoIcons::Icon(QStringLiteral("applogo_gray"))));
  // The icon is embedded in the tray host.
  EXPECT_TRUE(SpinUntil([&] { return !w->notifyIcon1->geometry().isEmpty(); }, 10000));

  SignIn(w.get());
  EXPECT_FALSE(w->isVisible());  // hidden, not minimised: the tray brings it back
  EXPECT_EQ(Pixels(w->notifyIcon1->icon()),
            Pixels(norvopc::NorvoIcons::Icon(QStringLiteral("applogo_blue"))));
  QWidget* balloon = nullptr;
  ASSERT_TRUE(SpinUntil([&] { return (balloon = Balloon()) != nullptr; }, 5000));
  const QStringList texts = LabelTexts(balloon);
  EXPECT_TRUE(texts.contains(QStringLiteral("Your Norvo Music Hub is online now!")))
      << qPrintable(texts.join(" | "));
  EXPECT_TRUE(texts.contains(QStringLiteral("Click this icon to restore Norvo application window")))
      << qPrintable(texts.join(" | "));

  SaveScreenAround(balloon->frameGeometry().united(w->notifyIcon1->geometry()));

  // A click on the balloon restores the window.
  const QPoint at = balloon->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, balloon->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(balloon, &press);
  EXPECT_TRUE(SpinUntil([&] { return w->isVisible() && !w->isMinimized(); }, 5000));
  EXPECT_EQ(Balloon(), nullptr);

  // The close box hides the window again; the icon stays.
  w->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->notifyIcon1->isVisible());

  w->OnUserEvent(NorvoEvent_Client_SignedOut);
  EXPECT_EQ(Pixels(w->notifyIcon1->icon()),
            Pixels(norvopc::NorvoIcons::Icon(QStringLiteral("applogo_gray"))));
}

}  // namespace
}  // namespace window_test
