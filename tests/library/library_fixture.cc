/*
 * Builds real test fixtures on disk: MP3 files, ID3v2 tags, plain files, settings and a shared
 * folder tree, plus a helper that runs code in a child process under an unprivileged user. MP3s
 * come from one ffmpeg run per distinct duration and tag choice, kept in a process-wide SineCache.
 * CopySine copies the cached file to each target, so each variant is encoded only once. WriteTags
 * rewrites a copy's tag afterwards, so the cached files are never changed. A global gtest
 * environment silences libav logging before any test runs.
 */
#include "tests/library/library_fixture.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "messaging/base/base64.h"
#include "messaging/base/md5.h"

namespace fs = std::filesystem;

namespace library_test {

namespace {
// FFmpeg's complaints about the files made to be rejected would only bury the test output.
class QuietFfmpeg : public ::testing::Environment {
 public:
  // Runs once before the tests. It only affects libav code loaded in this process, not the ffmpeg
  // commands SineCache starts, which carry their own -loglevel.
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
// The namespace-scope initializer registers the environment during static initialization, before
// RUN_ALL_TESTS; gtest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const kQuietFfmpeg =
    ::testing::AddGlobalTestEnvironment(new QuietFfmpeg);
}  // namespace

namespace {

// The generated songs, made once per process and removed at its end.
class SineCache {
 public:
  // Returns the cached file for this duration and tag choice, generating it on first use. For
  // example, "5.0" with id3 true gives the key "5.0-id3" and the file sine-5.0-id3.mp3 in the
  // cache folder. The returned reference stays valid because std::map nodes do not move on later
  // inserts.
  const std::string& Get(const std::string& seconds, bool id3) {
    const std::string key = seconds + (id3 ? "-id3" : "-bare");
    auto it = files_.find(key);
    if (it != files_.end()) return it->second;
    const std::string out = dir_.path() + "/sine-" + key + ".mp3";
    // With id3 false, -id3v2_version 0 and -write_id3v1 0 keep ffmpeg from writing either tag
    // kind. The output path is wrapped in single quotes for the shell.
    std::ostringstream cmd;
    cmd << NORVO_FFMPEG << " -hide_banner -loglevel error -nostdin -f lavfi -i sine=frequency=440:"
        << "duration=" << seconds << " -c:a libmp3lame -b:a 128k"
        << (id3 ? "" : " -id3v2_version 0 -write_id3v1 0") << " -y '" << out << "'";
    // A failed encode is recorded as a test failure, but the path is still cached and returned.
    // Later copies of it then fail in CopySine too.
    EXPECT_EQ(std::system(cmd.str().c_str()), 0) << cmd.str();
    return files_.emplace(key, out).first->second;
  }

 private:
  // Folder holding every generated MP3; it lives as long as the static cache.
  TempDir dir_;
  // Maps each key to the path of its generated file.
  std::map<std::string, std::string> files_;
};

// A function-local static, so the cache is created lazily on first use and shared by every test in
// the process.
SineCache& Cache() {
  static SineCache cache;
  return cache;
}

}  // namespace

// Creates the parent folders first and overwrites any existing file, so a fixture can be rebuilt
// in place.
void CopySine(const std::string& seconds, const std::string& target, bool id3) {
  fs::create_directories(fs::path(target).parent_path());
  std::error_code ec;
  // The error_code overload keeps a copy failure from throwing; the expectation below reports it
  // instead.
  fs::copy_file(Cache().Get(seconds, id3), target, fs::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << target << ": " << ec.message();
}

void WriteTags(const std::string& path, const std::string& title, const std::string& artist,
               const std::string& album, const std::string& cover) {
  // false skips reading audio properties, which tagging does not need.
  TagLib::MPEG::File file(path.c_str(), false);
  // true creates an ID3v2 tag when the file has none, for example a copy made with id3 false.
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  // Texts are read as UTF-8, so the Cyrillic and Japanese strings in BuildLibraryTree keep their
  // characters.
  tag->setTitle(TagLib::String(title, TagLib::String::UTF8));
  tag->setArtist(TagLib::String(artist, TagLib::String::UTF8));
  tag->setAlbum(TagLib::String(album, TagLib::String::UTF8));
  if (!cover.empty()) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame();  // the tag takes ownership
    frame->setMimeType("image/jpeg");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size())));
    tag->addFrame(frame);
  }
  // Saving only ID3v2 with StripOthers removes any other tag kinds, so readers see just the tag
  // written here.
  EXPECT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers)) << path;
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  // trunc drops any earlier content; binary writes the bytes unchanged.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Precondition: the file exists and is no longer than size. Otherwise the assertion returns before
// the subtraction is reached. For example, a 1000-byte file padded to 4096 gets 3096 zero bytes
// appended.
void PadTo(const std::string& path, size_t size) {
  const size_t now = fs::file_size(path);
  ASSERT_LE(now, size);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << std::string(size - now, '\0');
}

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The size limit is converted from megabytes to bytes, for example 2 MB gives 2097152. The folders
// are copied in the given order into a list the settings own.
NorvoGlobalSetting MakeSettings(std::initializer_list<std::string> folders) {
  NorvoGlobalSetting s;
  s.iMediaStreamFileMaxSizeBytes = NORVO_MAX_MUSIC_FILE_SIZE_MB * 1024 * 1024;
  s.iMediaStreamFileMinDuration = NORVO_MIN_MUSIC_DURATION_SEC;
  s.publicFolderList = std::make_unique<std::list<std::string>>(folders);
  return s;
}

// A/song.mp3 and A/sub/b.mp3 are retagged after copying. A/.hidden.mp3 is copied from the untagged
// variant.
LibraryTree BuildLibraryTree(const std::string& root) {
  LibraryTree t{root + "/A", root + "/B"};
  CopySine("5.0", t.a + "/song.mp3");
  WriteTags(t.a + "/song.mp3", "It's 'one'", "O'Brien", "Album \"1\"");
  CopySine("4.9", t.a + "/short.mp3");
  WriteFile(t.a + "/fake.mp3", "not audio at all\n");
  CopySine("5.0", t.a + "/LOUD.MP3");
  CopySine("5.0", t.a + "/.hidden.mp3", false);
  WriteFile(t.a + "/notes.txt", "notes\n");
  WriteFile(t.a + "/onlytext/readme.txt", "readme\n");
  fs::create_directories(t.a + "/onlyempty/empty");
  CopySine("5.0", t.a + "/sub/b.mp3");
  WriteTags(t.a + "/sub/b.mp3", "Ça ira", "Сергей", "東京");
  // up points at A, which is on the walk's path whenever sub is visited.
  fs::create_directory_symlink("..", t.a + "/sub/up");
  CopySine("5.0", t.b + "/c.mp3");
  // The link is relative to A, so ../B resolves to the sibling folder B, whose c.mp3 already
  // exists.
  fs::create_directory_symlink("../B", t.a + "/toB");
  return t;
}

// Without this flush, output still buffered at fork time would be written twice, once by each
// process.
bool RunUnprivileged(const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  // A failed fork counts as failure, and body never runs.
  if (pid < 0) return false;
  if (pid == 0) {
    // Only root drops privileges; any other user is already subject to file permissions. Groups
    // are dropped first and the gid is set before the uid, because after setuid the process can no
    // longer change them. The last geteuid check confirms root is really gone.
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
          setuid(nobody->pw_uid) != 0 || geteuid() == 0) {
        std::fprintf(stderr, "cannot become nobody\n");
        // _exit skips atexit handlers and static destructors copied from the parent, such as
        // SineCache's, so the child does not tear down state the parent still uses.
        _exit(3);
      }
    }
    const bool ok = body();
    std::fflush(nullptr);
    // _exit does not flush stdio, so the child flushes its output first.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  // Only a normal exit with status 0 counts: a signal, status 1 or status 3 all give false.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Replaces every permission bit, so any group or other write bits are cleared too.
void OpenToOthers(const std::string& path) {
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Tests use Md5 of a full path as the expected uri and B64 of a name as the expected encoded name.
std::string Md5(const std::string& text) { return talk_base::MD5::Hex(text); }
std::string B64(const std::string& text) { return talk_base::Base64::Encode(text); }

}  // namespace library_test
