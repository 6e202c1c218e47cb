// Saves a picture of each page and dialog of the window into the folder given as the first
// argument, at the scale of the QT_SCALE_FACTOR the program runs with. Run under Xvfb by CTest
// (at 100% and 200%) so that a person can look at the window as users see it.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/NorvoAuthDialog.h"
#include "app/NorvoDialogs.h"
#include "app/NorvoPCMainForm.h"
#include "app/NorvoPasswordDialog.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoNativeInterface.h"
#include "tests/host/host_test_util.h"

namespace {

void Save(QWidget* w, const QString& folder, const QString& name) {
  w->show();
  w->raise();
  // Twenty rounds of up to 10 ms each give layout and painting time to finish before the grab.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const QPixmap shot = w->grab();
  const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
  if (!shot.save(path)) std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
  // Prints the path and pixel size even when saving failed.
  std::printf("%s %dx%d\n", qPrintable(path), shot.width(), shot.height());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_screenshots FOLDER\n");
    return 2;
  }
  host_test::TempDir dir("screens");
  auto vars = host_test::XdgEnvUnder(dir.path());
  // A closed port, so the update check never leaves the machine.
  vars["NORVO_UPDATE_URL"] = std::string("http://127.0.0.1:9/webupdate.txt");
  host_test::ScopedEnv env(vars);
  // Constructed after the environment is in place, so it starts with the private folders'
  // variables.
  QApplication app(argc, argv);
  const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
  // One folder per scale factor, for example "OUT/scale-2", so runs at different scales keep their
  // own pictures.
  const QString folder = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/scale-") + scale;
  QDir().mkpath(folder);

  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  // Filled directly so the pages show an account, a hub name and three public folders, one with a
  // long path.
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  s->appUserDataDir = dir.Sub("data") + "/";
  s->accountUserName = "ann.example@localhost";
  s->accountDisplayName = "Ann Example";
  s->accountRefreshToken = "rt";
  s->hubName = "Living Room";
  s->iMaxConcurrentStreaming = 2;
  s->iAutoLoginAtAppStartup = 0;
  s->iAllowFriendAccess = 1;
  NorvoGlobalContext::AddPublicFolderLocation("/home/ann/Music");
  NorvoGlobalContext::AddPublicFolderLocation("/home/ann/Music/Live recordings 1998-2004");
  NorvoGlobalContext::AddPublicFolderLocation("/media/ann/archive/Vinyl transfers");

  norvopc::NorvoWindowEnvironment e;
  e.open_url = [](const QUrl&) {};
  e.network_flags = [] { return 1; };
  e.play_sound = [](int) {};
  // Both monitor intervals are a day, so the monitor stays quiet while the pictures are taken.
  e.monitor_timing = {24 * 3600 * 1000, 24 * 3600 * 1000, 0};
  norvopc::NorvoPCMainForm w(false, nullptr, e);
  for (int i = 0; i < 3; ++i) {
    w.tabControl1->setCurrentIndex(i);
    // Names such as "main-1-" followed by the lowercased tab text.
    Save(&w, folder, QStringLiteral("main-%1-%2").arg(i).arg(w.tabControl1->tabText(i).toLower()));
  }
  // Two devices stream, as a hub with the limit at 2 shows them.
  struct Streaming {
    const char *jid, *user, *device, *song;
  };
  const Streaming devices[] = {
      {"ann@localhost/phone", "Ann Example", "Pixel phone",
       "/home/ann/Music/Live recordings 1998-2004/03 - Night drive.mp3"},
      {"ann@localhost/tablet", "Ann Example", "Kitchen tablet",
       "/media/ann/archive/Vinyl transfers/Side B/01 - Slow morning.mp3"},
  };
  for (const Streaming& s : devices) {
    // Zero-initialised; snprintf cuts each text to its fixed field and always ends it with a
    // terminator.
    _NorvoStreamingDevice d{};
    std::snprintf(d.jid, sizeof(d.jid), "%s", s.jid);
    std::snprintf(d.user_name, sizeof(d.user_name), "%s", s.user);
    std::snprintf(d.device_name, sizeof(d.device_name), "%s", s.device);
    std::snprintf(d.content, sizeof(d.content), "%s", s.song);
    w.OnRemoteDeviceActivity(&d);
  }
  w.tabControl1->setCurrentIndex(2);
  Save(&w, folder, QStringLiteral("main-2-advanced-streaming"));
  w.tabControl1->setCurrentIndex(0);
  w.OnUserEvent(100);  // signed in: the window goes to the tray (or is minimised)
  // Brings the window back after the sign-in event, so the signed-in account page can be grabbed.
  w.RestoreWindow();
  Save(&w, folder, QStringLiteral("main-0-account-signed-in"));
  w.OnUserEvent(101);
  w.hide();

  norvopc::NorvoProgressDialog progress;
  progress.UpdateLableContent(false);
  progress.OnMessage(0,
                     "/home/ann/Music/Live recordings 1998-2004/disc 2/07 - A rather long "
                     "song title that goes on.mp3");
  Save(&progress, folder, QStringLiteral("dialog-progress"));
  progress.OnFinish(-1);

  norvopc::NorvoAboutDialog about(e.open_url);
  Save(&about, folder, QStringLiteral("dialog-about"));
  about.hide();

  norvopc::NorvoUpdateDialog update(e.open_url);
  update.UpdateLableContent(
      QStringLiteral("Update is available now, do you want to download Norvo Hub v1.0.5.0?"),
      QStringLiteral("http://www.norvo.example/download"));
  Save(&update, folder, QStringLiteral("dialog-update"));
  update.hide();

  // The same configuration from the environment is used twice, with the loopback flow switched off
  // for the second dialog.
  NorvoAccountConfig config = NorvoAccountConfig::FromEnvironment();
  norvopc::NorvoAuthDialog loopback(config, e.open_url);
  Save(&loopback, folder, QStringLiteral("dialog-signin-loopback"));
  loopback.hide();
  config.loopback_flow = false;
  norvopc::NorvoAuthDialog oob(config, e.open_url);
  Save(&oob, folder, QStringLiteral("dialog-signin-oob"));
  oob.hide();

  norvopc::NorvoPasswordDialog password;
  // Sample text so the picture shows filled fields.
  password.textBoxJid->setText(QStringLiteral("hub@example.org"));
  password.textBoxPassword->setText(QStringLiteral("secret"));
  Save(&password, folder, QStringLiteral("dialog-password"));
  password.hide();
  return 0;
}
