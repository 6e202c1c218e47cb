// `norvo device signin`, run as a user runs it, against the test run's ejabberd and Prosody.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/run_command.h"
#include "tests/server/test_server.h"

namespace {

using ToolRun = norvo_test::CommandRun;

// Builds one shell line that sets the server address and CA file only for this run of the tool;
// `args` is appended unquoted, so the shell splits it into separate arguments, while NORVO_TOOL is
// a string literal joined in at compile time.
ToolRun RunTool(const std::string& args, const norvo_test::TestServer& s) {
  return norvo_test::RunCommand("NORVO_XMPP_SERVER='" + s.host + ":" + std::to_string(s.port) +
                                "' NORVO_XMPP_CA_FILE='" + s.ca_file + "' '" NORVO_TOOL "' " +
                                args);
}

struct Case {
  std::string args;  // after "device signin"
  int status;
  std::vector<std::string> lines;  // expected in this order
};

// A case passes when the exit status matches and each expected line is found after the end of the
// previous match, so order is checked but extra output in between is allowed; a missing line
// leaves the search position where it was.
void RunCases(const std::vector<Case>& cases, const norvo_test::TestServer& server) {
  for (const Case& c : cases) {
    const ToolRun run = RunTool("device signin " + c.args, server);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      const size_t found = run.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.out;
      if (found != std::string::npos) at = found + line.size();
    }
  }
}

// An account of the tool test's own, so that no other test's session shares it.
const std::string kNode = "ccdevicetool";
const std::string kPassword = "pw-device-tool";

// Unregistering first, with its result ignored, makes registration start from a fresh account even
// when an earlier run left one behind.
std::string RegisterToolAccount(const norvo_test::TestServer& server) {
  server.RunCtl("unregister " + kNode + " " + server.domain);
  EXPECT_EQ(server.RunCtl("register " + kNode + " " + server.domain + " " + kPassword), 0);
  return kNode + "@" + server.domain;
}

TEST(DeviceSignInTool, SignsInReportsAndExits) {
  std::string error;
  auto server = norvo_test::LoadTestServer(&error);
  ASSERT_TRUE(server) << error;
  const std::string account = RegisterToolAccount(*server);
  std::string token;
  ASSERT_EQ(server->RunCtl("oauth_issue_token " + account + " 3600 sasl_auth", &token), 0);
  // Keeps only the first word of the ctl output, so "abc123\n" becomes "abc123".
  token = token.substr(0, token.find_first_of(" \t\n"));
  const std::string jid = "--jid " + account;
  // Exit status 0 means sign-in and sign-out completed, 1 means the credentials were refused, and
  // 2 means a usage error, such as a token and a password given together or a non-numeric
  // --seconds.
  RunCases(
      {
          {jid + " --token " + token + " --seconds 0",
           0,
           {"report: LOGGING_IN, CONNECTING", "report: LOGIN_OK, ONLINE",
            "event: NorvoEvent_SignedIn (100)", "report: LOGGING_OUT, DISCONNECTING",
            "report: LOGOUT_OK, OFFLINE", "event: NorvoEvent_SignedOut (101)"}},
          {jid + " --password " + kPassword + " --seconds 0",
           0,
           {"report: LOGIN_OK, ONLINE", "report: LOGOUT_OK, OFFLINE"}},
          {jid + " --token refused-token",
           1,
           {"report: LOGGING_IN, CONNECTING", "report: AUTH_ERR, OFFLINE",
            "event: NorvoEvent_AuthFailed (102)", "report: LOGOUT_OK, OFFLINE"}},
          {jid + " --token a --password b", 2, {"usage: norvo device signin"}},
          {jid + " --password b --seconds soon", 2, {"--seconds"}},
      },
      *server);
}

// Runs the same password sign-in against Prosody, along with a wrong-password case that must end
// in AUTH_ERR.
TEST(DeviceSignInTool, SignsInWithAPasswordOnProsodyToo) {
  std::string error;
  auto server = norvo_test::LoadProsodyServer(&error);
  ASSERT_TRUE(server) << error;
  const std::string jid = "--jid " + RegisterToolAccount(*server);
  RunCases({{jid + " --password " + kPassword + " --seconds 0",
             0,
             {"report: LOGGING_IN, CONNECTING", "report: LOGIN_OK, ONLINE",
              "event: NorvoEvent_SignedIn (100)", "report: LOGOUT_OK, OFFLINE"}},
            {jid + " --password not-" + kPassword,
             1,
             {"report: AUTH_ERR, OFFLINE", "event: NorvoEvent_AuthFailed (102)"}}},
           *server);
}

}  // namespace
