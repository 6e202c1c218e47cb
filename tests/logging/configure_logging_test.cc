/*
 * Tests how NorvoCommon sets up the trace log. It checks the trace file's name for a given time,
 * which level values create a file and what that file holds, and which folder the file goes into.
 * It also checks how folder paths are joined with the file name. Each LogTest case works inside
 * the fixture's Dir() and reads the trace back through logtest helpers. The per-level loop resets
 * talk_base logging and recreates the folder before every configuration, so one case's file cannot
 * be counted in the next.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "client-core/NorvoCommon.h"
#include "client-core/NorvoGlobalContext.h"
#include "messaging/base/logging.h"
#include "tests/logging/log_capture.h"

namespace {

using logtest::LogTest;

TEST(TraceFileName, FromTheLocalTime) {
  // TraceFileName formats local time, so TZ is forced to UTC to make the names fixed. It is then
  // restored, or removed if it was unset, so later tests in the process see the original zone.
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(NorvoCommon::TraceFileName(0), "norvo_hub_trace_1970-01-01_000000.log");
  EXPECT_EQ(NorvoCommon::TraceFileName(1781182805), "norvo_hub_trace_2026-06-11_130005.log");
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(LogTest, ConfigureLoggingPerLevel) {
  // name is only compared when file is true, so the levels that make no file can leave it null.
  struct Case {
    int level;
    bool file;
    // The confirmation copies the trace file holds, by their severity part.
    std::vector<std::string> copies;
    const char* name;
  };
  // Each level keeps the copies at or above its own severity. For example, level 2 (WARN) keeps
  // only the Warning and Error copies, while level 0 also keeps two copies with no severity part.
  // Level 4 and any level outside 0 to 4 create no file.
  const Case cases[] = {
      {0, true, {"", "", "Warning", "Error"}, "DEBUG"},
      {1, true, {"", "Warning", "Error"}, "INFO"},
      {2, true, {"Warning", "Error"}, "WARN"},
      {3, true, {"Error"}, "ERROR"},
      {4, false, {}, "NONE"},
      {5, false, {}, nullptr},
      {-1, false, {}, nullptr},
  };
  // Group 1 is the severity part, which only the Warning and Error copies carry, so it is empty
  // for the others. Group 2 is the level name and group 3 is the path that
  // ConfigureLoggingInFolder returned.
  const std::regex confirmation(
      R"(^(?:(Warning|Error)\(NorvoCommon\.cc:\d+\): )?NorvoCommon::ConfigureLogging - Done, level is: (.*), log file path: (.*)$)");
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    talk_base::LogMessage::Reset();
    ::umask(022);  // the usual umask, which leaves new files readable by everybody
    std::filesystem::remove_all(Dir());
    std::filesystem::create_directory(Dir());

    std::string path = NorvoCommon::ConfigureLoggingInFolder(c.level, Dir().string());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), Dir());
    EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                                 std::regex(R"(norvo_hub_trace_\d{4}-\d{2}-\d{2}_\d{6}\.log)")))
        << path;

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) files.push_back(entry);
    if (!c.file) {
      EXPECT_TRUE(files.empty());
      continue;
    }
    // Exactly one entry is expected: the trace file itself, at the returned path.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string(), path);
    // The trace holds the XMPP traffic, sign-in included: for this user's eyes only.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Under umask 022 a plainly created file would be 0644, so 0600 shows the mode is narrowed
    // beyond what the umask gives.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> copies;
    for (const std::string& line : logtest::ReadLines(path)) {
      // Every line carries the time and thread prefix; time stamps are on whatever the level.
      std::smatch prefix;
      ASSERT_TRUE(std::regex_search(line, prefix, logtest::TimeAndThreadPrefix())) << line;
      std::string rest = prefix.suffix().str();
      std::smatch m;
      // Each line must be a confirmation copy, so configuring writes nothing else into the trace.
      ASSERT_TRUE(std::regex_match(rest, m, confirmation)) << line;
      EXPECT_EQ(m[2].str(), c.name);
      EXPECT_EQ(m[3].str(), path);
      copies.push_back(m[1].str());
    }
    EXPECT_EQ(copies, c.copies);
  }
}

TEST_F(LogTest, ConfigureLoggingUsesTheUserDataFolder) {
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  // The folder is given with a trailing slash, yet the file must still land directly in Dir().
  NorvoGlobalContext::SetAppUserDataDir((Dir().string() + "/").c_str());
  NorvoCommon::ConfigureLogging(NorvoCommon::NORVO_LOG_LEVEL_INFO);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(Dir())) files.push_back(entry);
  ASSERT_EQ(files.size(), 1u);
  auto lines = logtest::ReadLines(files[0]);
  // INFO gives three copies, as in the level-1 row above. The first one carries no severity part,
  // so its text follows the prefix's closing bracket directly.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(
      lines[0].ends_with("] NorvoCommon::ConfigureLogging - Done, level is: INFO, "
                         "log file path: " +
                         files[0].string()))
      << lines[0];
}

TEST_F(LogTest, UnknownLevelReportsTheFileNameAsItsLevel) {
  Capture();
  // Level 9 matches none of the known levels, yet a path is still built and returned.
  std::string path = NorvoCommon::ConfigureLoggingInFolder(9, Dir().string());
  // Nothing is configured, so only the test's sink sees the four copies.
  ASSERT_EQ(lines_.size(), 4u);
  const std::string name = std::filesystem::path(path).filename().string();
  EXPECT_TRUE(lines_[0].ends_with("NorvoCommon::ConfigureLogging - Done, level is: " + name +
                                  ", log file path: " + path))
      << lines_[0];
  // No trace file is created for the unknown level.
  EXPECT_TRUE(std::filesystem::is_empty(Dir()));
}

TEST_F(LogTest, TraceFilePathJoinsTheFolder) {
  struct Case {
    std::string folder;
    std::string parent;
  };
  const std::string dir = Dir().string();
  // A trailing slash on the folder must give the same parent and no doubled separator.
  const Case cases[] = {{dir, dir}, {dir + "/", dir}};
  for (const Case& c : cases) {
    talk_base::LogMessage::Reset();
    // Level 4 creates no file, so only the joined path is checked here.
    std::string path = NorvoCommon::ConfigureLoggingInFolder(4, c.folder);
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), c.parent) << c.folder;
    EXPECT_EQ(path.find("//"), std::string::npos) << path;
  }
  // A long folder is kept whole: the file lands in it, not at some cut-off path.
  talk_base::LogMessage::Reset();
  auto deep = Dir() / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c');
  std::filesystem::create_directories(deep);
  std::string path = NorvoCommon::ConfigureLoggingInFolder(1, deep.string());
  // Three 200-character parts plus separators and the file name come to more than 600 characters.
  EXPECT_GT(path.size(), 600u);
  EXPECT_EQ(std::filesystem::path(path).parent_path(), deep);
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
