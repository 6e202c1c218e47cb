// `norvo library`, run as a user runs it: the database it builds, the body it prints, and how it
// treats bad usage and hostile uris.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "messaging/base/base64.h"
#include "tests/library/library_fixture.h"

namespace {

using namespace library_test;
namespace fs = std::filesystem;

// status is -1 when the tool did not exit normally.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Single-quotes an argument for the shell, closing the quote around each embedded quote: O'Brien
// becomes 'O'\''Brien'.
std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the tool in `cwd` (the test's folder when empty), its standard error a file.
Result RunTool(const TempDir& dir, const std::vector<std::string>& args,
               const std::string& cwd = std::string()) {
  // The cd comes first, so relative data folders and shared folders resolve against cwd.
  std::string cmd =
      "cd " + Quote(cwd.empty() ? dir.path() : cwd) + " && " + Quote(NORVO_TOOL) + " library";
  for (const std::string& a : args) cmd += " " + Quote(a);
  const std::string err_path = dir.path() + "/stderr.txt";
  // stderr goes to a file, so it cannot block while stdout is read through the pipe. stdin is
  // /dev/null, so the tool never waits for input. Neither stream is a terminal.
  cmd += " 2>" + Quote(err_path) + " </dev/null";
  Result r{};
  FILE* pipe = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) r.out.append(buf, n);
  // pclose returns the wait status, which is decoded below.
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(err_path);
  return r;
}

class ToolTest : public ::testing::Test {
 protected:
  // Every test starts from the full tree. data_ is only a path; the scan creates it.
  void SetUp() override {
    tree_ = BuildLibraryTree(dir_.path());
    data_ = dir_.path() + "/data";
  }
  TempDir dir_;
  LibraryTree tree_;
  std::string data_;
};

// B is scanned before A, so B comes first in the root listing. 10 items, 5 songs and 5 folders
// match the direct walk of A and B. Names in the bodies are base64 of the file or folder names.
TEST_F(ToolTest, ScanBuildsTheLibraryAndBrowsePrintsTheExactBody) {
  Result scan = RunTool(dir_, {"scan", "--data-dir", data_, tree_.b, tree_.a});
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out, "items: 10, songs: 5, folders: 5\n");
  ASSERT_TRUE(fs::exists(data_ + "/NorvoMedia.db"));

  // Read from disk because the encoded file's exact size is not fixed by the test.
  const std::string b_size = std::to_string(fs::file_size(tree_.b + "/c.mp3"));
  Result root = RunTool(dir_, {"browse", "--data-dir", data_});
  ASSERT_EQ(root.status, 0) << root.err;
  EXPECT_EQ(root.out,
            "{'action':'browse','reply':'ok','category':'music', 'uri': "
            "'d41d8cd98f00b204e9800998ecf8427e', 'list':[{'name':'" +
                B64("B") + "','type':'dir','num-dirs':0,'num-songs':1,'uri':'" + Md5(tree_.b) +
                "'},{'name':'" + B64("A") + "','type':'dir','num-dirs':4,'num-songs':4,'uri':'" +
                Md5(tree_.a) + "'}]}\n");
  Result b = RunTool(dir_, {"browse", "--data-dir", data_, Md5(tree_.b)});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, "{'action':'browse','reply':'ok','category':'music', 'uri': '" + Md5(tree_.b) +
                       "', 'list':[{'name':'" + B64("c.mp3") +
                       "','bitrate':128000,'samplerate':44100,'artist':'','album':'','title':'',"
                       "'length':5,'size':" +
                       b_size + ",'uri':'" + Md5(tree_.b + "/c.mp3") + "'}]}\n");

  // show prints decoded, readable fields, including the quotes inside the tags.
  Result show = RunTool(dir_, {"show", "--data-dir", data_, Md5(tree_.a + "/song.mp3")});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("name: song.mp3\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("path: " + tree_.a + "/song.mp3\n"), std::string::npos);
  EXPECT_NE(show.out.find("title: It's 'one'\n"), std::string::npos);
  EXPECT_NE(show.out.find("artist: O'Brien\n"), std::string::npos);
  EXPECT_NE(show.out.find("album: Album \"1\"\n"), std::string::npos);
  EXPECT_NE(show.out.find("length: 5\n"), std::string::npos);

  Result sum = RunTool(dir_, {"checksum", "--data-dir", data_});
  ASSERT_EQ(sum.status, 0) << sum.err;
  // checksum prints the MD5 hex of the database file's bytes.
  EXPECT_EQ(sum.out, Md5(ReadFile(data_ + "/NorvoMedia.db")) + "\n");
}

// The cases cover malformed uris, missing or extra arguments, and unknown commands or options.
// Each must exit 2 with nothing on stdout and a message on stderr, and the database bytes must
// stay unchanged.
TEST_F(ToolTest, BadUsageAndHostileUrisExitWithTwoAndChangeNothing) {
  ASSERT_EQ(RunTool(dir_, {"scan", "--data-dir", data_, tree_.b}).status, 0);
  const std::string before = ReadFile(data_ + "/NorvoMedia.db");
  const std::string valid = Md5(tree_.b);
  const std::vector<std::vector<std::string>> cases = {
      {"browse", "--data-dir", data_, "'"},
      {"browse", "--data-dir", data_, valid.substr(0, 31)},
      {"browse", "--data-dir", data_, valid + "0"},
      {"browse", "--data-dir", data_, "D41D8CD98F00B204E9800998ECF8427E"},
      {"browse", "--data-dir", data_, "' OR 1=1 --"},
      {"show", "--data-dir", data_, "' OR 1=1 --"},
      {"show", "--data-dir", data_},
      {"browse", "--data-dir", data_, valid, valid},
      {"scan", "--data-dir", data_},
      {"checksum", "--data-dir"},
      {"frobnicate"},
      {"browse", "--verbose"},
      {},
  };
  for (const auto& args : cases) {
    Result r = RunTool(dir_, args);
    std::string label;
    for (const auto& a : args) label += a + " ";
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_TRUE(r.out.empty()) << label;
    EXPECT_FALSE(r.err.empty()) << label;
  }
  EXPECT_EQ(ReadFile(data_ + "/NorvoMedia.db"), before);
}

// Exit 1 means a well-formed request that failed: no database in the data folder, or a valid uri
// matching no item. Browsing or checksumming a missing library does not create one.
TEST_F(ToolTest, MissingLibraryOrItemIsAFailure) {
  const std::string empty = dir_.path() + "/nothing";
  EXPECT_EQ(RunTool(dir_, {"browse", "--data-dir", empty}).status, 1);
  EXPECT_EQ(RunTool(dir_, {"checksum", "--data-dir", empty}).status, 1);
  EXPECT_FALSE(fs::exists(empty + "/NorvoMedia.db"));
  ASSERT_EQ(RunTool(dir_, {"scan", "--data-dir", data_, tree_.b}).status, 0);
  EXPECT_EQ(RunTool(dir_, {"show", "--data-dir", data_, Md5("nowhere")}).status, 1);
}

TEST_F(ToolTest, RelativeFoldersAreStoredAbsoluteAndARescanOfNothingNewWritesNothing) {
  // Run from the test folder with relative paths. B/ and ./A/../B are both stored as the absolute
  // B path, so the root lists two identical entries.
  Result scan = RunTool(dir_, {"scan", "--data-dir", "data", "B/", "./A/../B"}, dir_.path());
  ASSERT_EQ(scan.status, 0) << scan.err;
  // Not a terminal: plain progress lines, no carriage returns.
  EXPECT_NE(scan.err.find("files found, "), std::string::npos) << scan.err;
  EXPECT_EQ(scan.err.find('\r'), std::string::npos);
  Result root = RunTool(dir_, {"browse", "--data-dir", data_});
  ASSERT_EQ(root.status, 0) << root.err;
  const std::string entry = "{'name':'" + B64("B") +
                            "','type':'dir','num-dirs':0,'num-songs':1,'uri':'" + Md5(tree_.b) +
                            "'}";
  EXPECT_EQ(root.out,
            "{'action':'browse','reply':'ok','category':'music', 'uri': "
            "'d41d8cd98f00b204e9800998ecf8427e', 'list':[" +
                entry + "," + entry + "]}\n");
  Result show = RunTool(dir_, {"show", "--data-dir", data_, Md5(tree_.b + "/c.mp3")});
  EXPECT_NE(show.out.find("path: " + tree_.b + "/c.mp3\n"), std::string::npos) << show.out;

  const std::string db = data_ + "/NorvoMedia.db";
  const auto written = fs::last_write_time(db);
  const std::string digest = Md5(ReadFile(db));
  // Nothing new was found, so the database file is left alone; both its modification time and its
  // digest are checked. --full rereads the 2 files, c.mp3 through each of the two B folders, and
  // writes the library anyway.
  Result again = RunTool(dir_, {"scan", "--data-dir", data_, tree_.b, tree_.b});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("0 files read, library unchanged"), std::string::npos) << again.err;
  EXPECT_EQ(fs::last_write_time(db), written);
  EXPECT_EQ(Md5(ReadFile(db)), digest);
  Result full = RunTool(dir_, {"scan", "--full", "--data-dir", data_, tree_.b, tree_.b});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_NE(full.err.find("2 files read, library written"), std::string::npos) << full.err;
}

TEST_F(ToolTest, ALibraryThatCannotBeWrittenIsAFailure) {
  // A valid library exists first, so the failing rebuild below must leave it untouched.
  ASSERT_EQ(RunTool(dir_, {"scan", "--data-dir", data_, tree_.b}).status, 0);
  const std::string before = Md5(ReadFile(data_ + "/NorvoMedia.db"));
  // A file where the journal must go: the rebuild cannot commit.
  WriteFile(data_ + "/NorvoMedia.db-journal/x", "");
  Result r = RunTool(dir_, {"scan", "--data-dir", data_, tree_.a});
  // The tool must exit 1, say so on stderr, and keep the old database bytes.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("could not be written"), std::string::npos) << r.err;
  EXPECT_EQ(Md5(ReadFile(data_ + "/NorvoMedia.db")), before);
}

}  // namespace
