// `norvo settings`, run as a user runs it, over a private configuration folder: what it stores
// is read back by the same load and parse the window uses at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <list>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoWinUtilities.h"
#include "tests/common/run_command.h"
#include "tests/host/host_test_util.h"

namespace {

using ToolRun = norvo_test::CommandRun;

// Runs the tool through the shell with XDG_CONFIG_HOME pointed at config, so each run reads and
// writes only that folder. The args text is pasted into the command line as it is, which is why
// the steps single-quote paths that hold spaces, & or <.
ToolRun Tool(const std::string& config, const std::string& args) {
  return norvo_test::RunCommand("XDG_CONFIG_HOME='" + config + "' '" NORVO_TOOL "' settings " +
                                args);
}

// The stored document as the window reads it at start-up.
bool LoadAsWindow(const host_test::TempDir& dir) {
  // The scoped environment points the XDG folders under the test folder only until the function
  // returns. Init resets the global record, so the result reflects the stored file alone and not
  // an earlier load.
  host_test::ScopedEnv env(host_test::XdgEnvUnder(dir.path()));
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  std::string document;
  // Any load result other than Ok counts as failure, and the parse is not tried. That covers a
  // missing folder, a missing file and a failed decrypt.
  if (NorvoWinUtilities::LoadUserData2(&document) != NorvoUserDataLoad_Ok) return false;
  return NorvoWinUtilities::ParseUserData(document.c_str(), NorvoGlobalContext::Instance());
}

TEST(SettingsTool, StepsChangeTheStoredSettingsTheWindowReads) {
  host_test::TempDir dir("settingstool");
  const std::string config = dir.path() + "/config";
  const std::string odd = dir / "Rock & <Roll>";
  const std::string plain = dir / "Music";
  std::filesystem::create_directories(odd);
  std::filesystem::create_directories(plain);

  // Steps run in order against the same config folder, so each one sees what the earlier steps
  // stored. Status 0 is success. Status 1 is a request refused because of what is stored or on
  // disk, such as a missing, duplicate or unshared folder. Status 2 is a malformed command or
  // value.
  struct Step {
    std::string args;
    int status;
    // An empty expected text always matches, since find of an empty string returns 0. The steps
    // that use one check only their status.
    std::string expected;  // in the output
  } steps[] = {
      {"show", 0, "(nothing stored yet: these are the defaults)"},
      {"show", 0, "max-streams: 1"},
      {"", 2, "usage: norvo settings show"},
      {"frobnicate", 2, "usage:"},
      {"add-folder '" + dir.path() + "/missing'", 1, "is not a folder"},
      {"add-folder '" + odd + "'", 0, "shared: " + odd},
      {"add-folder '" + dir.path() + "/./Music/'", 0, "shared: " + plain},
      {"add-folder '" + plain + "'", 1, "is already shared"},
      {"set max-streams 9", 2, "max-streams wants 1 to 5"},
      {"set max-streams 3", 0, ""},
      {"set allow-friends maybe", 2, "allow-friends wants on or off"},
      {"set allow-friends on", 0, ""},
      {"set hub-name '  '", 2, "cannot be empty"},
      {"set hub-name 'Den & Attic'", 0, ""},
      {"set colour blue", 2, "unknown key \"colour\""},
      {"account --jid nobody --password x", 2, "give --jid USER@DOMAIN"},
      {"account --jid me@example.org", 2, "give --jid USER@DOMAIN"},
      {"account --jid me@example.org --password x --server 'host:99999'", 2, "--server wants"},
      {"account --jid me@example.org/phone --password 's3&<cret' --server xmpp.example.org:5223", 0,
       "account: me@example.org, signs in with its password"},
      {"remove-folder '" + dir.path() + "/Elsewhere'", 1, "is not shared"},
      {"show", 0, "sign-in: password (stored, not shown)"},
      {"show", 0, "folders: 2\n  " + odd + "\n  " + plain + "\n"},
  };
  for (const Step& step : steps) {
    const ToolRun run = Tool(config, step.args);
    EXPECT_EQ(run.status, step.status) << step.args << "\n" << run.out;
    EXPECT_NE(run.out.find(step.expected), std::string::npos) << step.args << "\n" << run.out;
    // Every output is searched for the password, so neither the account step nor show may ever
    // echo it.
    EXPECT_EQ(run.out.find("s3&<cret"), std::string::npos) << "password shown: " << run.out;
  }

  // The window's own load must see what the steps stored. The "/phone" part of the JID is gone
  // from the user name, and the server keeps its port. The refresh token stays empty for a
  // password sign-in. Folders keep the order they were added in, with the "/./Music/" form stored
  // as its plain path.
  ASSERT_TRUE(LoadAsWindow(dir));
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  EXPECT_EQ(s->accountUserName, "me@example.org");
  EXPECT_EQ(s->accountPassword, "s3&<cret");
  EXPECT_EQ(s->accountServer, "xmpp.example.org:5223");
  EXPECT_EQ(s->accountRefreshToken, "");
  EXPECT_EQ(s->hubName, "Den & Attic");
  EXPECT_EQ(s->iMaxConcurrentStreaming, 3);
  EXPECT_EQ(s->iAllowFriendAccess, 1);
  EXPECT_EQ(s->iRescanNeeded, 1);
  EXPECT_EQ(*s->publicFolderList, (std::list<std::string>{odd, plain}));
  // The hub id is copied because the next load refills the same record.
  const std::string hub_id = s->hubId;
  EXPECT_FALSE(hub_id.empty());

  // Removing by the name given (a folder since deleted included) keeps the hub id.
  ASSERT_EQ(Tool(config, "remove-folder '" + odd + "'").status, 0);
  // An empty quoted value clears the stored server.
  ASSERT_EQ(Tool(config, "set server ''").status, 0);
  ASSERT_TRUE(LoadAsWindow(dir));
  EXPECT_EQ(*s->publicFolderList, std::list<std::string>{plain});
  EXPECT_EQ(s->accountServer, "");
  // The id created by the first save survives the later saves unchanged.
  EXPECT_EQ(s->hubId, hub_id);
}

TEST(SettingsTool, DamagedStoredSettingsAreLeftAlone) {
  host_test::TempDir dir("settingsbad");
  const std::string config = dir.path() + "/config";
  const std::string file = config + "/NorvoHub/UserData";
  // One successful set creates the stored file, which gives an intact file to damage.
  ASSERT_EQ(Tool(config, "set max-streams 2").status, 0);
  const std::optional<std::string> good = host_test::ReadFile(file);
  ASSERT_TRUE(good);

  // A cut file no longer decrypts to a whole document; garbage does not decrypt at all.
  for (const std::string& bytes : {good->substr(0, good->size() / 2), std::string("junk")}) {
    ASSERT_TRUE(host_test::WriteFile(file, bytes));
    // Reading, changing a value and adding a folder must each exit 1 and report that nothing was
    // changed.
    for (const char* args : {"show", "set max-streams 4", "add-folder /"}) {
      const ToolRun run = Tool(config, args);
      EXPECT_EQ(run.status, 1) << args << "\n" << run.out;
      EXPECT_NE(run.out.find("nothing was changed"), std::string::npos) << run.out;
    }
    // After all three commands the file still holds exactly the damaged bytes, so none of them
    // replaced it with a fresh document.
    EXPECT_EQ(host_test::ReadFile(file), bytes);
  }
}

}  // namespace
