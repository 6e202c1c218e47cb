// Which files become songs, and with what values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "client-core/NorvoMediaFileAnalyzer.h"
#include "tests/library/library_fixture.h"

namespace {

using namespace library_test;
using NorvoWinUtilities::AnalyzeFile;

// Must equal the maximum file size the settings from MakeSettings allow. The two boundary cases
// pad a five-second song to exactly this many bytes and to one byte more, and expect a song and a
// null result.
constexpr size_t kLimit = 20971520;

// One row of the table-driven test: a file name inside a fresh temporary folder, how to create
// that file, and what AnalyzeFile must return for it.
struct AnalysisCase {
  const char* label;
  const char* name;
  std::function<void(const std::string& path)> make;
  // kNone expects no item at all. kRejected expects an item whose IsValid is false. kSong expects
  // a valid item whose audio fields and identifiers are then compared.
  enum Outcome { kNone, kRejected, kSong } outcome;
  int duration;  // -1: whatever FFmpeg estimates
};

TEST(AnalysisTest, AcceptsAndRejectsFilesByNameSizeAudioAndDuration) {
  const AnalysisCase cases[] = {
      {"4.9 s is 4 whole seconds, under the minimum", "short.mp3",
       [](const std::string& p) { CopySine("4.9", p); }, AnalysisCase::kRejected, 4},
      {"5.0 s is exactly the minimum", "five.mp3", [](const std::string& p) { CopySine("5.0", p); },
       AnalysisCase::kSong, 5},
      {"exactly the size limit", "limit.mp3",
       [](const std::string& p) {
         CopySine("5.0", p);
         // Padding makes the file longer but leaves the sine audio before it unchanged. The case
         // therefore passes -1 and skips the duration comparison.
         PadTo(p, kLimit);
       },
       AnalysisCase::kSong, -1},
      {"one byte over the size limit", "over.mp3",
       [](const std::string& p) {
         CopySine("5.0", p);
         // One byte past the limit gives a null pointer, not a rejected item. This is unlike the
         // name and content cases below, which still yield an item.
         PadTo(p, kLimit + 1);
       },
       AnalysisCase::kNone, 0},
      {"upper-case extension", "SONG.MP3", [](const std::string& p) { CopySine("5.0", p); },
       AnalysisCase::kRejected, 0},
      {"text named .mp3", "notes.mp3",
       [](const std::string& p) { WriteFile(p, "these are not the songs you are looking for\n"); },
       AnalysisCase::kRejected, 0},
      {"empty file named .mp3", "empty.mp3", [](const std::string& p) { WriteFile(p, ""); },
       AnalysisCase::kRejected, 0},
      {"hidden song", ".hidden.mp3", [](const std::string& p) { CopySine("5.0", p); },
       AnalysisCase::kSong, 5},
      {"FIFO named .mp3 (opening it would block)", "pipe.mp3",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, AnalysisCase::kRejected,
       0},
      {"symlink to a song", "link.mp3",
       [](const std::string& p) {
         CopySine("5.0", p + ".target");
         // The target's name does not end in .mp3 and only the link carries that name. Expecting a
         // song shows that the link is followed to the audio.
         ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0);
       },
       AnalysisCase::kSong, 5},
      {"no extension at all", "mp3", [](const std::string& p) { CopySine("5.0", p); },
       AnalysisCase::kRejected, 0},
  };
  // Each case gets its own TempDir, so files made by one case never reach another. The settings
  // are built once and only read.
  const NorvoGlobalSetting settings = MakeSettings();
  for (const AnalysisCase& c : cases) {
    // All cases share this one test body, so each failure is tagged with its case label.
    SCOPED_TRACE(c.label);
    TempDir dir;
    c.make(dir.path() + "/" + c.name);
    auto item = AnalyzeFile(dir.path(), c.name, c.name, &settings);
    if (c.outcome == AnalysisCase::kNone) {
      EXPECT_EQ(item, nullptr);
      continue;
    }
    ASSERT_NE(item, nullptr);
    // A rejected file still yields an item, and IsValid alone tells it apart from a song.
    EXPECT_EQ(item->IsValid(), c.outcome == AnalysisCase::kSong);
    EXPECT_EQ(item->Name(), c.name);
    if (c.outcome != AnalysisCase::kSong) continue;
    const std::string full = dir.path() + "/" + c.name;
    if (c.duration >= 0) {
      EXPECT_EQ(item->Duration(), c.duration);
    }
    // Every song here is copied by CopySine, so bitrate, sample rate and channel count are fixed
    // at 128000, 44100 and mono.
    EXPECT_EQ(item->BitRate(), 128000);
    EXPECT_EQ(item->SampleRate(), 44100);
    EXPECT_EQ(item->NChannels(), 1);
    // Both identifiers derive from the same full path: Uri is its MD5 and Path its Base64.
    EXPECT_EQ(item->Uri(), Md5(full));
    EXPECT_EQ(item->Path(), B64(full));
    EXPECT_FALSE(item->IsFolder());
  }
}

TEST(AnalysisTest, LimitsComeFromTheSettings) {
  TempDir dir;
  CopySine("5.0", dir.path() + "/a.mp3");
  NorvoGlobalSetting settings = MakeSettings();
  // A minimum of 6 seconds rejects the 5-second file that the default settings accept. This shows
  // the duration bound is read from the settings.
  settings.iMediaStreamFileMinDuration = 6;
  auto item = AnalyzeFile(dir.path(), "a.mp3", "a.mp3", &settings);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->IsValid());
  settings.iMediaStreamFileMinDuration = 5;
  // The minimum is restored, so only the size can fail. 1000 bytes is far below a five-second file
  // at 128000 bit/s, so AnalyzeFile returns null.
  settings.iMediaStreamFileMaxSizeBytes = 1000;
  EXPECT_EQ(AnalyzeFile(dir.path(), "a.mp3", "a.mp3", &settings), nullptr);
}

TEST(AnalysisTest, TagsAreReadAsWrittenAndAbsentTagsStayEmpty) {
  struct Case {
    const char* label;
    bool id3;
    bool tag;
    std::string title, artist, album;
  } cases[] = {
      {"no tag at all", false, false, "", "", ""},
      {"ffmpeg's tag without texts", true, false, "", "", ""},
      {"ASCII with quotes", true, true, "It's \"Quoted\"", "O'Brien", "Say 'hi'"},
      {"non-ASCII", true, true, "Ça ira – déjà vu", "Сергей Прокофьев", "東京 ♪"},
  };
  const NorvoGlobalSetting settings = MakeSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string path = dir.path() + "/t.mp3";
    CopySine("5.0", path, c.id3);
    if (c.tag) WriteTags(path, c.title, c.artist, c.album);
    auto item = AnalyzeFile(dir.path(), "t.mp3", "t.mp3", &settings);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsValid());
    // An absent tag field must come back as an empty string. It must not be encoded like a present
    // one.
    EXPECT_EQ(item->TitleB64(), c.title.empty() ? "" : B64(c.title));
    EXPECT_EQ(item->ArtistB64(), c.artist.empty() ? "" : B64(c.artist));
    EXPECT_EQ(item->AlbumB64(), c.album.empty() ? "" : B64(c.album));
  }
}

TEST(AnalysisTest, CountLooksAtOneLevelAndOnlyAtExactMp3Names) {
  TempDir dir;
  CopySine("5.0", dir.path() + "/a.mp3");
  WriteFile(dir.path() + "/b.txt", "x");
  // Upper-case SONG.MP3 is not counted, so the extension match is case-sensitive.
  WriteFile(dir.path() + "/SONG.MP3", "x");
  WriteFile(dir.path() + "/broken.mp3", "not audio");  // counted: the count opens no file
  // The song two levels down is not counted. The folder count is 1 for "sub" only, and the song
  // count is 2 for a.mp3 and broken.mp3.
  CopySine("5.0", dir.Sub("sub/deeper/c.mp3"));
  // Both outputs start at -1, so the assertions prove the call wrote them.
  int folders = -1;
  int songs = -1;
  NorvoWinUtilities::CountSongsInFolder(dir.path(), &folders, &songs);
  EXPECT_EQ(folders, 1);
  EXPECT_EQ(songs, 2);
  // For a missing folder both outputs are reset to 0, replacing the earlier 1 and 2.
  NorvoWinUtilities::CountSongsInFolder(dir.path() + "/missing", &folders, &songs);
  EXPECT_EQ(folders, 0);
  EXPECT_EQ(songs, 0);
}

TEST(AnalysisTest, HiddenMeansADotAtTheStartOfTheName) {
  EXPECT_TRUE(NorvoWinUtilities::IsFileHidden("/music/.cover.jpg"));
  EXPECT_TRUE(NorvoWinUtilities::IsFileHidden(".x"));
  // A dot at the start of a parent folder's name does not make the file hidden. Only the last
  // component counts.
  EXPECT_FALSE(NorvoWinUtilities::IsFileHidden("/music/.hidden/cover.jpg"));
  // With a trailing slash the last component is empty, so the path is not hidden.
  EXPECT_FALSE(NorvoWinUtilities::IsFileHidden("/music/"));
}

}  // namespace
