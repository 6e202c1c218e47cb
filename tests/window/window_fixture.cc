/*
 * Prepares each window test. There is one QApplication for the process and a fresh temporary tree
 * exported through its XDG variables. The web addresses point at closed port 9 unless a test names
 * its own servers, and the global context is set to the hub role with its data folder in the tree.
 * MakeWindow builds the main form with callbacks that record into, or answer from, the fixture's
 * members.
 */
#include "tests/window/window_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "client-core/NorvoGlobalContext.h"

namespace window_test {

QApplication* App() {
  static QApplication* app = [] {
    // Offscreen is chosen only without DISPLAY, and overwrite 0 keeps any QT_QPA_PLATFORM already
    // set.
    if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

void WindowFixture::SetUpWindowEnv(
    const std::map<std::string, std::optional<std::string>>& extra_env) {
  // The previous scope ends before the new one is made, so the two never overlap.
  env_.reset();
  auto vars = host_test::XdgEnvUnder(dir_->path());
  // Nothing leaves the machine: the update check and the provider point at a closed port unless
  // the test names its own servers.
  vars["NORVO_UPDATE_URL"] = std::string("http://127.0.0.1:9/webupdate.txt");
  vars["NORVO_OAUTH_TOKEN_URL"] = std::string("https://127.0.0.1:9/oauth2/v3/token");
  vars["NORVO_OAUTH_USERINFO_URL"] = std::string("https://127.0.0.1:9/userinfo");
  vars["NORVO_OAUTH_REVOKE_URL"] = std::string("https://127.0.0.1:9/o/oauth2/revoke");
  // Applied last, so a test's entry overrides the defaults above.
  for (const auto& [k, v] : extra_env) vars[k] = v;
  env_ = std::make_unique<host_test::ScopedEnv>(vars);
}

void WindowFixture::SetUp() {
  App();
  dir_ = std::make_unique<host_test::TempDir>("window");
  SetUpWindowEnv();
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  // As the program's start-up makes it: the library is written there.
  const std::string data = Folder("data/Norvo") + "/";
  NorvoGlobalContext::SetAppUserDataDir(data.c_str());
}

void WindowFixture::TearDown() {
  // Runs pending events, such as deleteLater, while the temporary tree and environment still
  // exist.
  QCoreApplication::processEvents();
  env_.reset();
  dir_.reset();
}

std::string WindowFixture::Folder(const std::string& name) {
  const std::string path = dir_->Sub(name);
  std::filesystem::create_directories(path);
  return path;
}

std::unique_ptr<norvopc::NorvoPCMainForm> WindowFixture::MakeWindow(bool auto_start) {
  norvopc::NorvoWindowEnvironment e;
  e.message_box = [this](QWidget*, norvopc::NorvoBoxKind kind, const QString& caption,
                         const QString& text) {
    boxes_.push_back({kind, caption, text});
    // Other boxes are answered Ok; Yes/No boxes take the queued answers in order, then Yes.
    if (kind != norvopc::NorvoBoxKind::YesNo) return QMessageBox::Ok;
    if (answers_.empty()) return QMessageBox::Yes;
    QMessageBox::StandardButton b = answers_.front();
    answers_.pop_front();
    return b;
  };
  e.choose_folder = [this](QWidget*) { return chosen_folder_; };
  e.open_url = [this](const QUrl& url) { opened_.push_back(url); };
  e.network_flags = [this] { return network_.load(); };
  e.monitor_timing = monitor_timing_;
  e.play_sound = [this](int id) { sounds_.push_back(id); };
  e.tray_available = [this] { return tray_; };
  return std::make_unique<norvopc::NorvoPCMainForm>(auto_start, nullptr, e);
}

}  // namespace window_test
