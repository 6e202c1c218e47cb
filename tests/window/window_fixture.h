// A real main window on Qt's offscreen platform (or the X server in DISPLAY), with the user's
// folders in a private temporary tree and the desktop's boxes, chooser and browser answered by
// the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/NorvoPCMainForm.h"
#include "tests/host/host_test_util.h"

namespace window_test {

// The process's one QApplication.
QApplication* App();

// Runs the window thread's events until `condition` holds or `timeout_ms` passed.
template <typename F>
bool SpinUntil(F condition, int timeout_ms);

struct ShownBox {
  norvopc::NorvoBoxKind kind;
  QString caption;
  QString text;
};

class WindowFixture : public ::testing::Test {
 protected:
  // `extra_env` joins the private folders' variables (for the provider and update addresses).
  void SetUpWindowEnv(const std::map<std::string, std::optional<std::string>>& extra_env = {});
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<norvopc::NorvoPCMainForm> MakeWindow(bool auto_start = false);

  // A folder under the temporary tree (created).
  std::string Folder(const std::string& name);

  std::unique_ptr<host_test::TempDir> dir_;
  std::unique_ptr<host_test::ScopedEnv> env_;
  std::vector<ShownBox> boxes_;
  std::deque<QMessageBox::StandardButton> answers_;  // for Yes/No boxes; Yes when empty
  std::vector<QUrl> opened_;
  std::vector<int> sounds_;
  QString chosen_folder_;
  std::atomic<int> network_{1};
  bool tray_ = true;
  // The monitor looks only when a test asks it to.
  NorvoConnectionMonitorThread::Timing monitor_timing_{24 * 3600 * 1000, 24 * 3600 * 1000, 0};
};

}  // namespace window_test

#include <chrono>
#include <thread>

template <typename F>
bool window_test::SpinUntil(F condition, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
