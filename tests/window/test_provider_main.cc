// The tests' account provider and update server, started by hand for trying the hub on a desktop:
//
//   build/tests/norvo_test_provider [ACCESS_TOKEN [EMAIL [LATEST_VERSION]]]
//
// prints the variables to export before `scripts/run`, then serves until interrupted. With the
// test ejabberd's token of an account (tests/server/README.md) as ACCESS_TOKEN and that account
// as EMAIL, linking in the window leads to a real sign-in.
#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "tests/window/test_web_server.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  window_test::TestProvider provider;
  if (!provider.server().ok()) {
    std::fprintf(stderr, "norvo_test_provider: cannot listen or make the test CA\n");
    return 1;
  }
  if (argc > 1) provider.access_token = argv[1];
  if (argc > 2) provider.email = argv[2];
  const std::string latest = argc > 3 ? argv[3] : "1.0.4.0";
  window_test::TestWebServer update(false, [latest](const window_test::WebRequest&) {
    return window_test::WebAnswer{
        200, "text/plain",
        "{\"version\":\"" + latest + "\",\"url\":\"https://www.norvo.example/download\"}", ""};
  });
  for (const auto& [name, value] : provider.Environment()) {
    std::printf("export %s='%s'\n", name.c_str(), value.value_or("").c_str());
  }
  std::printf("export NORVO_UPDATE_URL='%s/webupdate.txt'\n", update.Base().c_str());
  std::fflush(stdout);
  // Interrupted: leave through exec so that the test CA's folder is removed.
  for (int sig : {SIGINT, SIGTERM}) std::signal(sig, [](int) { g_stop = 1; });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &app, [] {
    if (g_stop) QCoreApplication::quit();
  });
  poll.start(200);
  return app.exec();
}
