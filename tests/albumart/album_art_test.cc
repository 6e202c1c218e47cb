// Album art: the cover of the tag, the folder's picture, scaling, the preview of a play request
// and the life of the preview files. Songs are real MP3 files, pictures real JPEG, PNG and BMP
// files made here; every case has a $TMPDIR of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#define cimg_display 0
#define cimg_use_jpeg
#define cimg_use_png
#include <CImg.h>

#include "client-core/NorvoAlbumArt.h"
#include "tests/library/library_fixture.h"

namespace {

namespace fs = std::filesystem;
using library_test::CopySine;
using library_test::ReadFile;
using library_test::TempDir;
using library_test::WriteFile;

using Size = std::pair<int, int>;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A w x h colour gradient saved in the format of the path's extension; returns its bytes.
std::string MakePicture(const std::string& path, int w, int h) {
  cimg_library::CImg<unsigned char> image(w, h, 1, 3);
  cimg_forXY(image, x, y) {
    image(x, y, 0, 0) = static_cast<unsigned char>(x);
    image(x, y, 0, 1) = static_cast<unsigned char>(y);
    image(x, y, 0, 2) = 128;
  }
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".png") {
    image.save_png(path.c_str());
  } else if (ext == ".bmp") {
    image.save_bmp(path.c_str());
  } else {
    image.save_jpeg(path.c_str(), 90);
  }
  return ReadFile(path);
}

// The size of a picture as a decoder sees it, decoded by the content's own format.
Size PictureSize(const std::string& path) {
  const std::string bytes = ReadFile(path);
  cimg_library::CImg<unsigned char> image;
  if (bytes.compare(0, 4, "\x89PNG") == 0) {
    image.load_png(path.c_str());
  } else if (bytes.compare(0, 2, "BM") == 0) {
    image.load_bmp(path.c_str());
  } else {
    image.load_jpeg(path.c_str());
  }
  return {image.width(), image.height()};
}

// An ID3v2 tag holding one attached picture (or none when `picture` is nullopt).
void SetCover(const std::string& song, const std::string& mime,
              const std::optional<std::string>& picture) {
  TagLib::MPEG::File file(song.c_str(), false);
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  tag->setTitle("t");
  if (picture) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame();  // the tag owns it
    frame->setMimeType(mime);
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(picture->data(), static_cast<unsigned>(picture->size())));
    tag->addFrame(frame);
  }
  ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers)) << song;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  return names;
}

class AlbumArtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = getenv("TMPDIR")) old_tmpdir_ = old;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  std::string PreviewFolder() const {
    return tmp_.path() + "/norvo-previews-" + std::to_string(geteuid()) + "/";
  }

  TempDir tmp_{"art-tmp"};
  TempDir dir_{"art"};

 private:
  std::optional<std::string> old_tmpdir_;
};

TEST_F(AlbumArtTest, CoverOfTheTagIsWrittenUnchangedWithTheExtensionOfItsType) {
  const std::string cover = MakePicture(dir_ / "cover.jpg", 40, 30);
  struct Case {
    const char* mime;
    const char* extension;
  };
  const Case cases[] = {{"image/jpeg", ".jpg"}, {"image/jpg", ".jpg"}, {"JPG", ".jpg"},
                        {"jpg", ".jpg"},        {"image/png", ".png"}, {"PNG", ".png"},
                        {"image/gif", ""},      {"Image/JPEG", ""}};  // compared exactly
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    const std::string song = dir_ / "song.mp3";
    CopySine("5.0", song);
    SetCover(song, c.mime, cover);
    std::string written;
    ASSERT_TRUE(NorvoWinUtilities::ExtractAlbumArtFromFile(song, dir_ / "out", &written));
    EXPECT_EQ(written, dir_ / (std::string("out") + c.extension));
    EXPECT_EQ(ReadFile(written), cover);
    fs::remove(written);
  }
}

TEST_F(AlbumArtTest, SongsWithoutAUsableCoverGiveNone) {
  struct Case {
    const char* name;
    bool id3;
    std::optional<std::string> picture;  // nullopt: a tag without a picture frame
  };
  const Case cases[] = {{"no tag at all", false, std::nullopt},
                        {"tag without a picture", true, std::nullopt},
                        {"empty picture", true, std::string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string song = dir_ / "song.mp3";
    CopySine("5.0", song, c.id3);
    if (c.id3) SetCover(song, "image/jpeg", c.picture);
    EXPECT_FALSE(NorvoWinUtilities::ExtractAlbumArtFromFile(song, dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "out.jpg"));
  }
  EXPECT_FALSE(NorvoWinUtilities::ExtractAlbumArtFromFile(dir_ / "missing.mp3", dir_ / "out"));
}

TEST_F(AlbumArtTest, FirstVisiblePictureOfTheFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;    // made as pictures or text by extension
    std::vector<std::string> folders;  // made as folders
    std::string expected;              // "" for none
  };
  const Case cases[] = {
      {"hidden cover skipped", {".cover.jpg", "b.PNG", "notes.txt"}, {}, "b.PNG"},
      {"every known extension, any case", {"x.JFIF"}, {}, "x.JFIF"},
      {"jif", {"a.txt", "y.jif"}, {}, "y.jif"},
      {"bmp", {"z.bmp"}, {}, "z.bmp"},
      {"folders and other files are no pictures", {"song.mp3", "a.gif"}, {"art.jpg"}, ""},
      {"only a hidden picture", {".folder.png"}, {}, ""},
      {"empty folder", {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder("art-folder");
    for (const std::string& f : c.files) WriteFile(folder / f, "x");
    for (const std::string& d : c.folders) fs::create_directories(folder / d);
    std::string found = "stale";
    NorvoWinUtilities::FindTheFirstImageFileInFolder(folder.path(), &found);
    EXPECT_EQ(found, c.expected.empty() ? "" : folder / c.expected);
  }
  // Links are followed: to a folder, to nothing, and to a picture.
  TempDir folder("art-links");
  fs::create_directories(folder / "real");
  fs::create_directory_symlink(folder / "real", folder / "dir.jpg");
  fs::create_symlink(folder / "gone.png", folder / "dangling.png");
  std::string found;
  NorvoWinUtilities::FindTheFirstImageFileInFolder(folder.path(), &found);
  EXPECT_EQ(found, "");
  WriteFile(folder / "real/p.png", "x");
  fs::create_symlink(folder / "real/p.png", folder / "link.png");
  NorvoWinUtilities::FindTheFirstImageFileInFolder(folder.path(), &found);
  EXPECT_EQ(found, folder / "link.png");

  NorvoWinUtilities::FindTheFirstImageFileInFolder(dir_ / "missing", &found);
  EXPECT_EQ(found, "");
}

TEST_F(AlbumArtTest, ScalingToThePreviewBox) {
  struct Case {
    const char* name;
    Size size;
    Size expected;
  };
  const Case cases[] = {
      {"x.jpg", {1000, 1000}, {310, 310}},  // the box width decides, the aspect is kept
      {"x.png", {1000, 200}, {1000, 200}},  // not taller than 240: not scaled
      {"x.bmp", {800, 600}, {310, 232}},    // 600 * 310 / 800 rounded down
      {"x.JPEG", {311, 241}, {310, 240}},
      {"x.jpe", {300, 1000}, {300, 1000}},  // not wider than 310
      {"x.PNG", {310, 241}, {310, 241}},    // exactly the box width is not wider
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir_ / c.name;
    MakePicture(source, c.size.first, c.size.second);
    std::string out;
    NorvoWinUtilities::ResizeImage(source, &out, 310, 240);
    const std::string ext = Lower(fs::path(c.name).extension().string());
    const std::string suffix = ext == ".png" ? "png" : ext == ".bmp" ? "bmp" : "jpg";
    EXPECT_EQ(out, source + "_resized." + suffix);
    EXPECT_EQ(PictureSize(out), c.expected);
    EXPECT_TRUE(fs::exists(source));  // the caller deletes the unscaled one
  }
}

TEST_F(AlbumArtTest, PicturesThatCannotBeScaledAreLeftAsTheyAre) {
  // A PNG header that claims 100000 x 100000 pixels: never decoded.
  std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 29);
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"unknown", "no extension at all"},
      {"cover.gif", "GIF89a"},
      {"broken.jpg", "not a jpeg"},
      {"huge.png", huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir_ / c.name;
    WriteFile(source, c.content);
    std::string out;
    NorvoWinUtilities::ResizeImage(source, &out, 310, 240);
    EXPECT_EQ(out, source);
    EXPECT_EQ(ReadFile(source), c.content);
  }
  for (const std::string& name : FilesIn(dir_.path())) {
    EXPECT_EQ(name.find("_resized"), std::string::npos) << name;
  }
}

TEST_F(AlbumArtTest, PreviewOfAPlayRequest) {
  struct Case {
    const char* name;
    std::string cover_mime;                 // "" for no cover in the tag
    std::vector<std::string> folder_files;  // pictures of 1000 x 1000 beside the song
    std::string expected_end;               // of the preview's name; "" for no preview
    Size expected_size;
  };
  const Case cases[] = {
      {"the tag beats the folder", "image/jpeg", {"a.png"}, ".jpg_resized.jpg", {310, 310}},
      {"png cover", "image/png", {}, ".png_resized.png", {310, 310}},
      {"folder picture", "", {".cover.jpg", "b.PNG"}, ".PNG_resized.png", {310, 310}},
      {"nothing", "", {"readme.txt"}, "", {0, 0}},
      {"unknown type: as extracted", "image/webp", {}, "", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir album("art-album");
    const std::string song = album / "song.mp3";
    CopySine("5.0", song, !c.cover_mime.empty());
    if (!c.cover_mime.empty()) {
      const std::string ext = c.cover_mime == "image/png" ? ".png" : ".jpg";
      SetCover(song, c.cover_mime, MakePicture(dir_ / ("cover" + ext), 1000, 1000));
    }
    for (const std::string& f : c.folder_files) {
      if (f.find(".txt") != std::string::npos) {
        WriteFile(album / f, "x");
      } else {
        MakePicture(album / f, 1000, 1000);
      }
    }
    std::string preview = "stale";
    ASSERT_TRUE(NorvoAlbumArt::MakePreview(song, 310, 240, &preview));
    if (c.cover_mime == "image/webp") {
      // Written without an extension and not scaled.
      ASSERT_FALSE(preview.empty());
      EXPECT_EQ(fs::path(preview).extension(), "");
      EXPECT_EQ(fs::path(preview).parent_path().string() + "/", PreviewFolder());
    } else if (c.expected_end.empty()) {
      EXPECT_EQ(preview, "");
    } else {
      ASSERT_GT(preview.size(), c.expected_end.size());
      EXPECT_EQ(preview.substr(preview.size() - c.expected_end.size()), c.expected_end);
      EXPECT_EQ(fs::path(preview).parent_path().string() + "/", PreviewFolder());
      EXPECT_EQ(PictureSize(preview), c.expected_size);
    }
    // Only the preview stays: the unscaled copy is gone.
    const std::vector<std::string> left = FilesIn(PreviewFolder());
    EXPECT_EQ(left.size(), preview.empty() ? 0u : 1u);
    NorvoPreviewFiles files;
    files.Add(preview);
  }
  EXPECT_TRUE(FilesIn(PreviewFolder()).empty());
}

TEST_F(AlbumArtTest, NoTemporaryNameAbandonsTheRequest) {
  // Someone else's file where the private preview folder belongs.
  WriteFile(PreviewFolder().substr(0, PreviewFolder().size() - 1), "not a folder");
  const std::string song = dir_ / "song.mp3";
  CopySine("5.0", song);
  std::string preview = "stale";
  EXPECT_FALSE(NorvoAlbumArt::MakePreview(song, 310, 240, &preview));
  EXPECT_EQ(preview, "");

  // A folder others may write into is not used either.
  fs::remove(PreviewFolder().substr(0, PreviewFolder().size() - 1));
  fs::create_directory(PreviewFolder());
  fs::permissions(PreviewFolder(), fs::perms::all);
  EXPECT_EQ(NorvoAlbumArt::UniquePreviewName(), "");
  fs::permissions(PreviewFolder(), fs::perms::owner_all);
  EXPECT_EQ(NorvoAlbumArt::UniquePreviewName().rfind(PreviewFolder(), 0), 0u);
}

TEST_F(AlbumArtTest, SessionAndStartUpRemoveThePreviews) {
  // A session deletes what it made when it ends.
  std::vector<std::string> made;
  {
    NorvoPreviewFiles session;
    for (int i = 0; i < 3; ++i) {
      made.push_back(NorvoAlbumArt::UniquePreviewName() + ".jpg");
      WriteFile(made.back(), "x");
      session.Add(made.back());
    }
    fs::remove(made[1]);  // already gone: no harm
  }
  for (const std::string& p : made) EXPECT_FALSE(fs::exists(p)) << p;

  // At start-up, the previews of processes that are gone are deleted; those of running ones and
  // files of other names stay.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string folder = NorvoAlbumArt::PreviewFolder();
  ASSERT_FALSE(folder.empty());
  const std::string dead = "preview-" + std::to_string(child) + "-";
  const std::vector<std::string> gone = {dead + "abc", dead + "abc.jpg",
                                         dead + "abc.jpg_resized.jpg"};
  const std::vector<std::string> kept = {"preview-" + std::to_string(getpid()) + "-own.png",
                                         "preview-" + std::to_string(getppid()) + "-parent.png",
                                         "preview-x-1.png", "notes.txt", "preview-"};
  for (const std::string& n : gone) WriteFile(folder + n, "x");
  for (const std::string& n : kept) WriteFile(folder + n, "x");
  EXPECT_EQ(NorvoAlbumArt::RemoveLeftoverPreviews(), 3);
  for (const std::string& n : gone) EXPECT_FALSE(fs::exists(folder + n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(fs::exists(folder + n)) << n;
}

}  // namespace
