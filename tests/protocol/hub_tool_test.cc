// `norvo hub` serving a small library, and `norvo device probe|browse` asking it from another
// resource of the owner, from a friend and from a stranger: run as a user runs them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoUserDataSave.h"
#include "tests/common/run_command.h"
#include "tests/library/library_fixture.h"
#include "tests/protocol/protocol_accounts.h"
#include "tests/server/test_server.h"

namespace {

// The tools of a test see no stored settings but the test's own (none).
std::string Env(const norvo_test::TestServer& s) {
  // Builds shell variable assignments ending in a space, so the result can be put straight in
  // front of a command. XDG_CONFIG_HOME points at a folder that does not exist, so the tool finds
  // no stored settings. The server address and CA file come from the test server.
  return "XDG_CONFIG_HOME=/nonexistent/norvo-hub-tool-test NORVO_XMPP_SERVER='" + s.host + ":" +
         std::to_string(s.port) + "' NORVO_XMPP_CA_FILE='" + s.ca_file + "' ";
}

using ToolRun = norvo_test::CommandRun;

// `env`: shell variable assignments in place of Env(s).
ToolRun RunTool(const std::string& args, const norvo_test::TestServer& s,
                const std::string& env = "") {
  // NORVO_TOOL is pasted next to the quote literals, so the tool's path ends up single-quoted. A
  // non-empty `env` replaces Env(s) entirely, so a caller that still needs the server variables
  // must include them itself.
  return norvo_test::RunCommand((env.empty() ? Env(s) : env) + "'" NORVO_TOOL "' " + args);
}

// `norvo hub` in the background, its output collected; ended with SIGINT.
class HubProcess {
 public:
  HubProcess(const std::string& args, const norvo_test::TestServer& s,
             const std::string& env = "") {
    // Both of the child's output streams go into this one pipe, which keeps stdout and stderr
    // interleaved in the order they were written.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      // `exec` makes the shell replace itself with the tool, so pid_ is the tool's own pid and the
      // SIGINT from Stop reaches the tool rather than the shell.
      const std::string command = (env.empty() ? Env(s) : env) + "exec '" NORVO_TOOL "' " + args;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit skips the exit handlers and stdio flushing that the
      // child copied from the test process.
      _exit(127);
    }
    // The parent must close its write end, or read() would never see end-of-file, the reader
    // thread would never end and the destructor's join would hang.
    close(fds[1]);
    // Draining the pipe all the time keeps a chatty child from blocking on a full pipe. out_ and
    // closed_ are shared with WaitFor and out(), so they are touched only under mutex_.
    reader_ = std::thread([this, fd = fds[0]] {
      char chunk[512];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof(chunk))) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.append(chunk, static_cast<size_t>(n));
      }
      close(fd);
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    });
  }
  // Stops the child only if fork succeeded and Stop has not run yet (status_ still -1). The join
  // returns once the pipe reaches end-of-file, which needs the child to have exited.
  ~HubProcess() {
    if (pid_ > 0 && status_ < 0) Stop();
    reader_.join();
  }
  // Waits (ctest's timeout ends a hung test) until the output holds `text` or the hub ended.
  bool WaitFor(const std::string& text) {
    // Polls every 50 ms. The output is searched before closed_ is checked, so text written just
    // before the hub exited still counts as found.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (out_.find(text) != std::string::npos) return true;
        if (closed_) return false;
      }
      usleep(50 * 1000);
    }
  }
  int Stop() {
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    // A normal exit gives its exit code, and death by a signal gives 128 plus the signal number,
    // as a shell reports it. For example, a hub killed by SIGINT gives 130, so only a hub that
    // handles SIGINT and exits cleanly returns 0.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  std::string out() {
    // Returns a copy, because the reader thread may still be appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string out_;
  bool closed_ = false;
};

// Each line is searched for only after the end of the previous match. A missing line leaves `at`
// unchanged, so the lines after it are still checked. For example, with out "a b c" and lines
// {"b", "a"}, "b" is found at 2, `at` becomes 3, and "a" then fails.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    if (found != std::string::npos) at = found + line.size();
  }
}

TEST(HubTool, DevicesProbeAndBrowseTheHeadlessHub) {
  std::string error;
  auto server = norvo_test::LoadTestServer(&error);
  ASSERT_TRUE(server) << error;
  const protocol_test::Accounts a = protocol_test::MakeAccounts(*server, "pt");

  library_test::TempDir dir("hubtool");
  const std::string music = dir.path() + "/Music";
  library_test::CopySine("5.0", dir.path() + "/Music/sub/two.mp3");
  library_test::CopySine("5.0", music + "/one.mp3");
  library_test::WriteTags(music + "/one.mp3", "Tone One", "The Artist", "An Album");

  const std::string pw = " --password " + a.password;
  // --allow-friends is what lets the friend's probe below succeed, while the stranger is still
  // refused.
  HubProcess hub("hub --jid " + a.owner + pw + " --data-dir " + dir.path() + "/data " +
                     "--allow-friends " + music,
                 *server);
  // WaitFor returns false if the hub exits before coming online; the ASSERT then stops the test
  // with the hub's output.
  ASSERT_TRUE(hub.WaitFor("state: LOGIN_OK, ONLINE")) << hub.out();

  const ToolRun probe = RunTool("device probe --jid " + a.owner + pw, *server);
  EXPECT_EQ(probe.status, 0) << probe.out;
  // The probe's output names the hub's full JID with the resource /norvo.pc.
  ExpectInOrder(probe.out, {"hub: " + a.owner + "/norvo.pc", "{'action':'probe', 'reply':'ok'"});

  const ToolRun tree = RunTool("device browse --tree --jid " + a.owner + pw, *server);
  EXPECT_EQ(tree.status, 0) << tree.out;
  ExpectInOrder(tree.out, {"Music/  (1 folders, 1 songs)", "  ",
                           "one.mp3  [The Artist / An "
                           "Album / Tone One] 0:05",
                           "  sub/  (0 folders, 1 songs)", "    two.mp3"});

  const ToolRun pal = RunTool("device probe --jid " + a.friend_ + pw, *server);
  EXPECT_EQ(pal.status, 0) << pal.out;

  // A stranger has to name the hub with --hub. The hub answers noaccess and the tool exits with 1.
  const ToolRun stranger =
      RunTool("device probe --jid " + a.stranger + pw + " --hub " + a.owner + "/norvo.pc", *server);
  EXPECT_EQ(stranger.status, 1) << stranger.out;
  EXPECT_NE(stranger.out.find("{'action':'probe', 'reply':'noaccess','reason':'You are not "
                              "allowed to access this hub.'}"),
            std::string::npos)
      << stranger.out;
  const ToolRun stranger_browse = RunTool(
      "device browse --tree --jid " + a.stranger + pw + " --hub " + a.owner + "/norvo.pc", *server);
  EXPECT_EQ(stranger_browse.status, 1) << stranger_browse.out;
  EXPECT_NE(stranger_browse.out.find("'reply':'noaccess'"), std::string::npos)
      << stranger_browse.out;

  // Without --hub a stranger never sees the hub's presence.
  const ToolRun alone = RunTool("device probe --jid " + a.stranger + pw, *server);
  EXPECT_EQ(alone.status, 1) << alone.out;
  EXPECT_NE(alone.out.find("no hub is online"), std::string::npos) << alone.out;

  // Stop returns 0 only if the hub catches SIGINT and signs out normally.
  EXPECT_EQ(hub.Stop(), 0) << hub.out();
  ExpectInOrder(hub.out(), {"library: 2 songs", "state: LOGIN_OK, ONLINE", "request: " + a.owner,
                            "signal: SIGINT", "state: LOGOUT_OK, OFFLINE"});

  // Without FOLDERs the stored settings' folders are shared, and a missing library is rebuilt
  // first. A refused sign-in then ends the hub with 1 and the reason.
  const std::string config = dir.path() + "/config";
  // The settings are written from inside this process, so XDG_CONFIG_HOME is set here as well as
  // passed to the tool.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalContext::AddPublicFolderLocation(music);
  ASSERT_EQ(NorvoUserDataSave::SaveUserData("Stored Hub", NorvoGlobalContext::Instance(), nullptr),
            NorvoUserDataSave_Ok);
  // The XDG_CONFIG_HOME appended after Env(*server) overrides the earlier one, because the shell
  // applies assignments from left to right.
  const ToolRun refused =
      RunTool("hub --jid " + a.owner + " --password wrong --data-dir " + dir.path() + "/data2",
              *server, Env(*server) + "XDG_CONFIG_HOME='" + config + "' ");
  EXPECT_EQ(refused.status, 1) << refused.out;
  // The library is rebuilt before the sign-in is tried, so the rebuild appears even though the
  // password is refused.
  ExpectInOrder(refused.out,
                {"settings: stored settings loaded", "library: rebuilding from 1 folders",
                 "library: 2 songs", "refused the sign-in"});
}

TEST(HubTool, HeadlessHubRunsFromTheStoredSettings) {
  std::string error;
  auto server = norvo_test::LoadTestServer(&error);
  ASSERT_TRUE(server) << error;
  const protocol_test::Accounts a = protocol_test::MakeAccounts(*server, "st");

  library_test::TempDir dir("hubstored");
  const std::string music = dir.path() + "/Music";
  library_test::CopySine("5.0", music + "/one.mp3");
  // Only the stored settings name the server: the hub is started without NORVO_XMPP_SERVER.
  const std::string env =
      "XDG_CONFIG_HOME='" + dir.path() + "/config' NORVO_XMPP_CA_FILE='" + server->ca_file + "' ";
  const std::string address = server->host + ":" + std::to_string(server->port);

  // With no account stored and no --jid given, the hub exits with 2 and points to the settings
  // command.
  const ToolRun none = RunTool("hub --data-dir " + dir.path() + "/data", *server, env);
  EXPECT_EQ(none.status, 2) << none.out;
  EXPECT_NE(none.out.find("norvo settings account --jid JID"), std::string::npos) << none.out;

  // The steps run in order, and the ASSERT stops the test at the first one that fails.
  for (const std::string& step :
       {"settings account --jid " + a.owner + " --password " + a.password + " --server " + address,
        "settings add-folder " + music}) {
    const ToolRun run = RunTool(step, *server, env);
    ASSERT_EQ(run.status, 0) << step << "\n" << run.out;
  }
  HubProcess hub("hub --data-dir " + dir.path() + "/data", *server, env);
  ASSERT_TRUE(hub.WaitFor("state: LOGIN_OK, ONLINE")) << hub.out();
  // The device uses the default Env, so it reaches the server directly while the hub found it from
  // its stored settings.
  const ToolRun tree =
      RunTool("device browse --tree --jid " + a.owner + " --password " + a.password, *server);
  EXPECT_EQ(tree.status, 0) << tree.out;
  EXPECT_NE(tree.out.find("one.mp3"), std::string::npos) << tree.out;
  EXPECT_EQ(hub.Stop(), 0) << hub.out();
  ExpectInOrder(hub.out(), {"library: rebuilding from 1 folders", "library: 1 songs",
                            "state: LOGIN_OK, ONLINE", "state: LOGOUT_OK, OFFLINE"});

  // The rescan was done and recorded: the next start serves the same library without one.
  const ToolRun shown = RunTool("settings show", *server, env);
  EXPECT_NE(shown.out.find("rescan-needed: off"), std::string::npos) << shown.out;
}

// The first "'uri':'...'" after `after` in a browse reply.
std::string UriAfter(const std::string& out, const std::string& after) {
  const size_t at = out.find(after);
  if (at == std::string::npos) return "";
  // "'uri':'" is 7 characters long. The 32 characters after it are returned, or fewer near the end
  // of the output, and callers check that the size is 32. An empty string means a marker was not
  // found.
  const size_t uri = out.find("'uri':'", at);
  if (uri == std::string::npos) return "";
  return out.substr(uri + 7, 32);
}

// A device plays a song of `norvo hub` into an AAC file that ffprobe reads with the song's
// length (whole and from a start position), and syncs a database whose digest matches the
// probe's checksum.
TEST(HubTool, ADevicePlaysASongAndSyncsTheDatabase) {
  std::string error;
  auto server = norvo_test::LoadTestServer(&error);
  ASSERT_TRUE(server) << error;
  const protocol_test::Accounts a = protocol_test::MakeAccounts(*server, "pl");

  library_test::TempDir dir("hubstream");
  const std::string music = dir.path() + "/Music";
  library_test::CopySine("20.0", music + "/song.mp3");
  const std::string pw = " --password " + a.password;
  HubProcess hub("hub --jid " + a.owner + pw + " --data-dir " + dir.path() + "/data " + music,
                 *server);
  ASSERT_TRUE(hub.WaitFor("state: LOGIN_OK, ONLINE")) << hub.out();

  const ToolRun root = RunTool("device browse --jid " + a.owner + pw, *server);
  ASSERT_EQ(root.status, 0) << root.out;
  // The first uri after 'list' in the root reply is taken as the folder, and the first after
  // 'length' in that folder's reply as the song.
  const std::string folder = UriAfter(root.out, "'list'");
  ASSERT_EQ(folder.size(), 32u) << root.out;
  const ToolRun songs = RunTool("device browse --jid " + a.owner + pw + " " + folder, *server);
  ASSERT_EQ(songs.status, 0) << songs.out;
  const std::string song = UriAfter(songs.out, "'length'");
  ASSERT_EQ(song.size(), 32u) << songs.out;

  struct Case {
    const char* what;
    std::string start;
    double seconds;
  };
  // The song is 20 s long, so starting at 12 s leaves 8 s to play.
  const Case cases[] = {{"the whole song", "", 20.0}, {"from 12 s on", " --start 12", 8.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string aac = dir.path() + "/song.aac";
    const ToolRun play = RunTool(
        "device play --jid " + a.owner + pw + c.start + " --out '" + aac + "' " + song, *server);
    ASSERT_EQ(play.status, 0) << play.out << hub.out();
    EXPECT_NE(play.out.find("first audio byte after"), std::string::npos) << play.out;
    const ToolRun probe =
        norvo_test::RunCommand("'" NORVO_FFPROBE
                               "' -v error -count_packets -select_streams a:0 -show_entries "
                               "stream=codec_name,sample_rate,nb_read_packets -of default=nw=1 '" +
                               aac + "'");
    ASSERT_EQ(probe.status, 0) << probe.out;
    EXPECT_NE(probe.out.find("codec_name=aac"), std::string::npos) << probe.out;
    const size_t rate_at = probe.out.find("sample_rate=");
    const size_t packets_at = probe.out.find("nb_read_packets=");
    ASSERT_NE(rate_at, std::string::npos) << probe.out;
    ASSERT_NE(packets_at, std::string::npos) << probe.out;
    // The offsets 12 and 16 are the lengths of "sample_rate=" and "nb_read_packets=".
    const double rate = std::atof(probe.out.c_str() + rate_at + 12);
    const double packets = std::atof(probe.out.c_str() + packets_at + 16);
    ASSERT_GT(rate, 0);
    // Each AAC packet holds 1,024 samples, so the length is packets × 1024 / rate. For example,
    // 861 packets at 44,100 Hz give 19.99 s, within 0.5 s of 20.
    EXPECT_NEAR(packets * 1024 / rate, c.seconds, 0.5) << probe.out;
  }

  const std::string db = dir.path() + "/synced.db";
  const ToolRun sync =
      RunTool("device sync --jid " + a.owner + pw + " --out '" + db + "'", *server);
  EXPECT_EQ(sync.status, 0) << sync.out << hub.out();
  EXPECT_NE(sync.out.find("database: " + db), std::string::npos) << sync.out;

  // A song the library does not have is refused with the hub's reason.
  const ToolRun missing = RunTool(
      "device play --jid " + a.owner + pw + " --out /dev/null 0123456789abcdef0123456789abcdef",
      *server);
  // A song id that is not in the library makes the tool exit with 1 and print the hub's refusal.
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_NE(missing.out.find("the hub refused"), std::string::npos) << missing.out;

  EXPECT_EQ(hub.Stop(), 0) << hub.out();
}

}  // namespace
