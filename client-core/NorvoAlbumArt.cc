/*
 * Produces a song's preview picture. The first attached picture of its ID3v2 tag is written under
 * a fresh name in a per-user private temporary folder. Failing that, the first picture file of the
 * song's folder is copied there, and the result is scaled down with CImg once its header size has
 * been checked. Preview names carry the making process's id, which lets RemoveLeftoverPreviews
 * tell previews of live hubs from those of exited ones, while NorvoPreviewFiles deletes what one
 * session registered.
 */
#include "client-core/NorvoAlbumArt.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

// CImg is built without a display and with its JPEG and PNG support; these macros must come before
// the include to take effect.
#define cimg_display 0
#define cimg_use_jpeg
#define cimg_use_png
#include <CImg.h>

#include "client-core/NorvoMediaFileAnalyzer.h"
#include "messaging/base/fileutils.h"
#include "messaging/base/logging.h"

namespace {

// Pictures larger than this are neither extracted nor copied: a preview is a few hundred KB.
constexpr size_t kMaxPictureBytes = 16 * 1024 * 1024;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text after the last "." of the path's last component, "" when none.
std::string ExtensionOf(const std::string& path) {
  // Example: "a/b.c/song" has its last dot before the last slash and gives ""; "cover.JPG" gives
  // "JPG", case unchanged.
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

enum class PictureKind { kNone, kJpeg, kPng, kBmp };

PictureKind KindOfExtension(const std::string& ext) {
  const std::string e = Lower(ext);
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif" || e == "jif") {
    return PictureKind::kJpeg;
  }
  if (e == "png") return PictureKind::kPng;
  if (e == "bmp") return PictureKind::kBmp;
  return PictureKind::kNone;
}

// Reads n bytes, most significant first: {0x01, 0x40} gives 320; with n at most 4 the result fits.
uint32_t BigEndian(const unsigned char* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Width and height from the picture's header, without decoding it. False when the header is not
// one of the kind's.
bool PictureSize(const std::string& path, PictureKind kind, long long* w, long long* h) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  unsigned char head[26] = {};
  // A PNG starts with its 8-byte signature, then the IHDR chunk's 4-byte length and type, so the
  // big-endian width and height sit at offsets 16 and 20.
  if (kind == PictureKind::kPng) {
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!in.read(reinterpret_cast<char*>(head), 24) || !std::equal(kSig, kSig + 8, head) ||
        std::string(reinterpret_cast<char*>(head) + 12, 4) != "IHDR") {
      return false;
    }
    *w = BigEndian(head + 16, 4);
    *h = BigEndian(head + 20, 4);
    return true;
  }
  // In a BMP the info header's signed 32-bit width and height sit at offsets 18 and 22; a negative
  // height marks a top-down picture, hence the absolute values.
  if (kind == PictureKind::kBmp) {
    if (!in.read(reinterpret_cast<char*>(head), 26) || head[0] != 'B' || head[1] != 'M') {
      return false;
    }
    auto le32 = [&](int at) {
      return static_cast<int32_t>(static_cast<uint32_t>(head[at]) | (head[at + 1] << 8) |
                                  (head[at + 2] << 16) |
                                  (static_cast<uint32_t>(head[at + 3]) << 24));
    };
    *w = std::llabs(static_cast<long long>(le32(18)));
    *h = std::llabs(static_cast<long long>(le32(22)));
    return true;
  }
  // JPEG: walk the segments up to the first start-of-frame.
  if (!in.read(reinterpret_cast<char*>(head), 2) || head[0] != 0xFF || head[1] != 0xD8) {
    return false;
  }
  // Each segment starts with 0xFF, possibly padded by more 0xFF bytes, then the marker code and a
  // 2-byte length that counts itself; any other byte where 0xFF is expected ends the walk with
  // false.
  for (;;) {
    int c = in.get();
    if (c != 0xFF) return false;
    while (c == 0xFF) c = in.get();
    if (c == EOF) return false;
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;  // markers without a length
    if (!in.read(reinterpret_cast<char*>(head), 2)) return false;
    const uint32_t len = BigEndian(head, 2);
    if (len < 2) return false;
    // Markers 0xC0 to 0xCF are frame headers except 0xC4, 0xC8 and 0xCC; a frame header holds a
    // 1-byte precision, then height and width, hence the 5-byte read and a length of at least 7.
    const bool sof = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
    if (sof) {
      if (len < 7 || !in.read(reinterpret_cast<char*>(head), 5)) return false;
      *h = BigEndian(head + 1, 2);
      *w = BigEndian(head + 3, 2);
      return true;
    }
    // Other segments are skipped by their length less the 2 length bytes already read.
    if (!in.seekg(len - 2, std::ios::cur)) return false;
  }
}

bool WriteBytes(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data, static_cast<std::streamsize>(size));
  out.close();
  // The stream is closed before its state is read, so a failure to flush the last bytes also gives
  // false.
  return static_cast<bool>(out);
}

// Files of this process are named kPreviewPrefix + pid + "-" + random text.
constexpr char kPreviewPrefix[] = "preview-";

// The process id a preview's name carries; 0 when the name is not a preview's.
pid_t OwnerOfPreview(const std::string& name) {
  const std::string prefix = kPreviewPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t i = prefix.size();
  long long pid = 0;
  const size_t start = i;
  // At most 10 digits are read, so pid cannot overflow before the range check. Example:
  // "preview-1234-x" gives 1234; "preview-1234", "preview--x" and "preview-0-x" give 0.
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && i - start < 10) {
    pid = pid * 10 + (name[i] - '0');
    ++i;
  }
  if (i == start || i >= name.size() || name[i] != '-' || pid <= 0 || pid > 0x7fffffff) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

namespace NorvoWinUtilities {

bool ExtractAlbumArtFromFile(const std::string& song_path, const std::string& target,
                             std::string* written) {
  // Audio properties are not read; only the ID3v2 tag is used, and an invalid file is treated like
  // one with no tag.
  TagLib::MPEG::File file(song_path.c_str(), false);
  TagLib::ID3v2::Tag* tag = file.isValid() ? file.ID3v2Tag(false) : nullptr;
  if (tag == nullptr) {
    LOG(LS_INFO) << "NorvoWinUtilities::id3v2 not present";
    return false;
  }
  // Only the first APIC frame is used; further attached pictures are ignored.
  const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["APIC"];
  if (frames.isEmpty()) {
    LOG(LS_INFO) << "NorvoWinUtilities::id3v2 picture frame is empty.";
    return false;
  }
  const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
  if (picture == nullptr) {
    LOG(LS_INFO) << "NorvoWinUtilities::id3v2 picture frame is empty.";
    return false;
  }
  const std::string mime = picture->mimeType().to8Bit(true);
  std::string path = target;
  if (mime == "image/png" || mime == "PNG") {
    path += ".png";
  } else if (mime == "image/jpeg" || mime == "image/jpg" || mime == "JPG" || mime == "jpg") {
    path += ".jpg";
  } else {
    LOG(LS_WARNING) << "NorvoWinUtilities::ExtractAlbumArtFromFile - Unknown image format: "
                    << mime;
  }
  LOG(LS_INFO) << "NorvoWinUtilities::ExtractAlbumArtFromFile - Image file path: " << path;
  const TagLib::ByteVector& bytes = picture->picture();
  if (bytes.isEmpty()) {
    LOG(LS_WARNING) << "NorvoWinUtilities::ExtractAlbumArtFromFile - Image size is not valid, "
                       "cannot extrac frame, return false now.";
    return false;
  }
  if (bytes.size() > kMaxPictureBytes) {
    LOG(LS_WARNING) << "NorvoWinUtilities::ExtractAlbumArtFromFile - Picture of " << bytes.size()
                    << " bytes is too large for a preview";
    return false;
  }
  // A failed or partial write can leave a file behind, so it is deleted before returning.
  if (!WriteBytes(path, bytes.data(), bytes.size())) {
    LOG(LS_ERROR) << "NorvoWinUtilities::ExtractAlbumArtFromFile - Cannot write " << path;
    talk_base::Filesystem::DeleteFile(path);
    return false;
  }
  if (written != nullptr) *written = path;
  return true;
}

void FindTheFirstImageFileInFolder(const std::string& folder, std::string* out) {
  out->clear();
  talk_base::DirectoryIterator it;
  if (!it.Iterate(folder)) {
    // The warning is logged only when the path is not a folder at all; a folder that cannot be
    // listed returns quietly.
    if (!talk_base::Filesystem::IsFolder(folder)) {
      LOG(LS_WARNING) << "NorvoWinUtilities::FindTheFirstImageFileInFolder:Cannot access this "
                         "folder!";
    }
    return;
  }
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  // A continue inside this do-while jumps to it.Next(), so a skipped entry moves the walk on
  // rather than retrying it.
  do {
    const std::string name = it.Name();
    if (it.IsDirectory() || IsFileHidden(name)) continue;
    if (KindOfExtension(ExtensionOf(name)) == PictureKind::kNone) continue;
    // Links are followed: a link to a folder or to something that is not a file is no picture.
    if (!talk_base::Filesystem::IsFile(base + name)) continue;
    *out = base + name;
    return;
  } while (it.Next());
}

void ResizeImage(const std::string& source, std::string* out, int width, int height) {
  *out = source;
  // *out already holds the source path, so every early return and every caught failure leave the
  // unscaled source as the result.
  const std::string ext = ExtensionOf(source);
  const PictureKind kind = KindOfExtension(ext);
  if (kind == PictureKind::kNone) {
    LOG(LS_WARNING) << "NorvoWinUtilities::ResizeImage::Unknown image format, image will not be "
                       "resized";
    LOG(LS_INFO) << "NorvoWinUtilities::ResizeImage::Final resized file path is: " << *out;
    return;
  }
  long long w = 0, h = 0;
  // The size comes from the header alone, so a picture whose decoded pixels would exceed
  // kMaxPixels is never decoded.
  if (!PictureSize(source, kind, &w, &h) || w <= 0 || h <= 0 || w * h > NorvoAlbumArt::kMaxPixels) {
    LOG(LS_WARNING) << "NorvoWinUtilities::ResizeImage - Not a readable picture of a sensible "
                       "size ("
                    << w << " x " << h << "), left as it is: " << source;
    return;
  }
  try {
    cimg_library::cimg::exception_mode(0);  // errors come back as exceptions, nothing printed
    cimg_library::CImg<unsigned char> image;
    switch (kind) {
      case PictureKind::kJpeg:
        image.load_jpeg(source.c_str());
        break;
      case PictureKind::kPng:
        image.load_png(source.c_str());
        break;
      default:
        image.load_bmp(source.c_str());
        break;
    }
    // Scaling needs a positive width and both dimensions over the box; the new height keeps the
    // aspect ratio from the width only, so it may exceed the box. Example: 1000 x 800 into 310 x
    // 240 gives 800 * 310 / 1000 = 248, so 310 x 248; 1000 x 200 stays as it is.
    if (width > 0 && image.width() > width && image.height() > height) {
      const long long scaled_h = static_cast<long long>(image.height()) * width / image.width();
      // The -100 values keep the picture's depth and channel count; a very flat picture still gets
      // a height of at least 1.
      image.resize(width, static_cast<int>(std::max(1LL, scaled_h)), -100, -100, 1, 0, 0);
      LOG(LS_INFO) << "NorvoWinUtilities::ResizeImage - Scaled to " << image.width() << " x "
                   << image.height();
    } else {
      LOG(LS_INFO) << "NorvoWinUtilities::ResizeImage::Use original size.";
    }
    // Even an unscaled picture is saved again under a new name, so a call that succeeds returns a
    // path other than the source.
    std::string target;
    switch (kind) {
      case PictureKind::kJpeg:
        target = source + "_resized.jpg";
        image.save_jpeg(target.c_str(), 100);
        break;
      case PictureKind::kPng:
        target = source + "_resized.png";
        image.save_png(target.c_str());
        break;
      default:
        target = source + "_resized.bmp";
        image.save_bmp(target.c_str());
        break;
    }
    *out = target;
  } catch (const cimg_library::CImgException& e) {
    LOG(LS_WARNING) << "NorvoWinUtilities::ResizeImage - " << source << ": " << e.what();
  } catch (const std::bad_alloc&) {
    LOG(LS_WARNING) << "NorvoWinUtilities::ResizeImage - Out of memory for " << source;
  }
  LOG(LS_INFO) << "NorvoWinUtilities::ResizeImage::Final resized file path is: " << *out;
}

}  // namespace NorvoWinUtilities

namespace NorvoAlbumArt {

std::string PreviewFolder() {
  const std::string folder = talk_base::Filesystem::GetTemporaryFolder() + "norvo-previews-" +
                             std::to_string(geteuid()) + "/";
  // The folder name carries the effective user id so each user gets their own; an existing folder
  // is accepted here and checked below.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    LOG_ERRNO(LS_ERROR) << "NorvoAlbumArt::PreviewFolder - Cannot create " << folder;
    return "";
  }
  // In a shared temporary folder the name could be someone else's: use it only when it is our
  // own private folder.
  struct stat st;
  // lstat does not follow links, so a link under this name fails the directory test; the folder
  // must also belong to this user and grant no group or other permissions.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 0077) != 0) {
    LOG(LS_ERROR) << "NorvoAlbumArt::PreviewFolder - " << folder
                  << " is not a private folder of this user";
    return "";
  }
  return folder;
}

std::string UniquePreviewName() {
  const std::string folder = PreviewFolder();
  if (folder.empty()) return "";
  return talk_base::Filesystem::TempFilename(folder,
                                             kPreviewPrefix + std::to_string(getpid()) + "-");
}

bool MakePreview(const std::string& song_path, int width, int height, std::string* preview) {
  preview->clear();
  // The name is taken first because both the tag's picture and the folder copy are written under
  // it, with an extension appended.
  const std::string unique = UniquePreviewName();
  if (unique.empty()) {
    LOG(LS_ERROR) << "NorvoCoreClient::InitiateMusicStream - :Cannot acquire unique file name, "
                     "return now.";
    return false;
  }
  std::string unscaled;
  if (!NorvoWinUtilities::ExtractAlbumArtFromFile(song_path, unique, &unscaled)) {
    LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - Preview cannot be extracted from the "
                    "source file, try to locate the first image file in current folder.";
    const std::string folder = talk_base::Pathname(song_path).folder();
    std::string found;
    NorvoWinUtilities::FindTheFirstImageFileInFolder(folder, &found);
    size_t size = 0;
    if (found.empty() || !talk_base::Filesystem::GetFileSize(found, &size)) {
      LOG(LS_INFO) << "NorvoCoreClient::InitiateMusicStream - Didn't find any image in this "
                      "folder: "
                   << folder;
      // Finding no picture is not a failure: true with *preview empty, so the caller goes on
      // without a preview.
      return true;
    }
    if (size == 0 || size > kMaxPictureBytes) {
      LOG(LS_WARNING) << "NorvoCoreClient::InitiateMusicStream - Picture of " << size
                      << " bytes is no preview: " << found;
      return true;
    }
    // The copy keeps the found file's extension so that ResizeImage can tell its kind.
    const std::string copy = unique + "." + ExtensionOf(found);
    if (!talk_base::Filesystem::CopyFile(found, copy)) {
      LOG(LS_WARNING) << "NorvoCoreClient::InitiateMusicStream - Cannot copy " << found;
      talk_base::Filesystem::DeleteFile(copy);
      return true;
    }
    unscaled = copy;
  }
  std::string scaled;
  NorvoWinUtilities::ResizeImage(unscaled, &scaled, width, height);
  // When ResizeImage fell back to its source, the unscaled file itself becomes the preview and
  // must not be deleted; otherwise only the scaled copy is kept.
  if (scaled != unscaled) {
    if (!talk_base::Filesystem::DeleteFile(unscaled)) {
      LOG(LS_WARNING) << "NorvoCoreClient::InitiateMusicStream - Cannot delete " << unscaled;
    }
  }
  *preview = scaled;
  return true;
}

int RemoveLeftoverPreviews() {
  const std::string folder = PreviewFolder();
  if (folder.empty()) return 0;
  std::vector<std::string> stale;
  talk_base::DirectoryIterator it;
  // Paths are gathered first and deleted after the walk, so the folder is not changed while it is
  // being listed.
  if (it.Iterate(folder)) {
    do {
      const std::string name = it.Name();
      const pid_t owner = OwnerOfPreview(name);
      if (owner == 0 || it.IsDirectory()) continue;
      // A preview of a hub still running stays; one of a process that is gone is left-over.
      if (owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
      stale.push_back(folder + name);
    } while (it.Next());
  }
  int removed = 0;
  for (const std::string& path : stale) {
    if (talk_base::Filesystem::DeleteFile(path)) {
      ++removed;
    } else {
      LOG(LS_WARNING) << "NorvoAlbumArt::RemoveLeftoverPreviews - Cannot delete " << path;
    }
  }
  if (removed > 0) {
    LOG(LS_INFO) << "NorvoAlbumArt::RemoveLeftoverPreviews - " << removed
                 << " left-over previews deleted";
  }
  return removed;
}

}  // namespace NorvoAlbumArt

// Empty paths, which MakePreview gives for a song without a picture, are not recorded.
void NorvoPreviewFiles::Add(const std::string& path) {
  if (!path.empty()) paths_.push_back(path);
}

int NorvoPreviewFiles::DeleteAll() {
  int deleted = 0;
  for (const std::string& path : paths_) {
    if (talk_base::Filesystem::DeleteFile(path)) {
      ++deleted;
    } else if (!talk_base::Filesystem::IsAbsent(path)) {
      LOG(LS_WARNING) << "NorvoPreviewFiles::DeleteAll - Cannot delete " << path;
    }
  }
  // The list is emptied whatever the outcome, so the destructor's call after an explicit DeleteAll
  // does nothing.
  paths_.clear();
  return deleted;
}
