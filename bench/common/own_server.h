// A test XMPP server started by a benchmark itself (tests/server/start-ejabberd.sh, root needed)
// and stopped again when the run ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench_common {

class OwnServer {
 public:
  // `state_dir` holds the server's folders and its facts file; `who` names the benchmark in
  // messages.
  OwnServer(std::string state_dir, std::string who)
      : state_dir_(std::move(state_dir)), who_(std::move(who)) {}
  ~OwnServer() { Stop(); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  bool Start() {
    std::string command =
        "bash '" NORVO_SOURCE_DIR "/tests/server/start-ejabberd.sh' '" + state_dir_ + "' >&2";
    std::fprintf(stderr, "%s: starting a test server (%s)\n", who_.c_str(), state_dir_.c_str());
    started_ = std::system(command.c_str()) == 0;
    return started_;
  }
  void Stop() {
    if (!started_) return;
    started_ = false;
    std::string command =
        "bash '" NORVO_SOURCE_DIR "/tests/server/stop-ejabberd.sh' '" + state_dir_ + "' >&2";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "%s: stopping the test server failed\n", who_.c_str());
    }
  }
  std::string env_file() const { return state_dir_ + "/ejabberd.env"; }

 private:
  std::string state_dir_;
  std::string who_;
  bool started_ = false;
};

}  // namespace bench_common
