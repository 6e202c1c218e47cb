// Album art for the preview a device may ask for with a song: the cover embedded in the song's
// ID3v2 tag, else the first picture file of the song's folder, copied into the preview folder
// and scaled down to the preview box.
//
//   NorvoPreviewFiles previews;                     // one per streaming session
//   std::string preview;
//   if (!NorvoAlbumArt::MakePreview(song_path, 310, 240, &preview)) return;  // no temporary name
//   if (!preview.empty()) previews.Add(preview);    // offered to the device, deleted at the end
//
// Previews live in a folder of this user's own under the system's temporary folder ($TMPDIR),
// named after the process that made them, so that a hub started after a crash removes what the
// crashed one left (RemoveLeftoverPreviews) without touching the files of a hub still running.
#pragma once

#include <string>
#include <vector>

namespace NorvoWinUtilities {

// Writes the first attached picture of the song's ID3v2 tag to `target` followed by the
// extension of its MIME type (".png", ".jpg", or none for another type); `*written` (may be
// null) receives the path written. False when the song has no tag, no picture or an empty one,
// or when the file cannot be written.
bool ExtractAlbumArtFromFile(const std::string& song_path, const std::string& target,
                             std::string* written = nullptr);

// The first picture file (by extension, any case: jpg jpeg jpe jfif jif png bmp) in the folder's
// listing order, hidden files, folders and anything that is not a regular file skipped; "" when
// there is none or the folder cannot be read.
void FindTheFirstImageFileInFolder(const std::string& folder, std::string* out);

// A copy of the picture scaled to `width` and height * width / picture width when it is both
// wider and taller than the box, else of the same size, saved by the source's extension as
// source + "_resized.jpg" (JPEG, quality 100), "_resized.png" or "_resized.bmp". `*out` receives
// the copy's path, or the source path unchanged when the extension is unknown or the picture
// cannot be read, is too large to decode safely, or cannot be saved.
void ResizeImage(const std::string& source, std::string* out, int width, int height);

}  // namespace NorvoWinUtilities

namespace NorvoAlbumArt {

// Largest picture decoded for scaling, in pixels; larger ones are left as they are.
constexpr long long kMaxPixels = 40LL * 1000 * 1000;

// The folder previews are written to (created, private to this user); "" when it cannot be had.
std::string PreviewFolder();

// A new unused path in the preview folder, not created; "" when none can be had.
std::string UniquePreviewName();

// Produces the preview of a song for a play request. False only when no temporary name can be
// had (the request is then abandoned); otherwise true, with `*preview` the path of the scaled
// picture, or "" when the song has none.
bool MakePreview(const std::string& song_path, int width, int height, std::string* preview);

// Deletes the previews that hubs no longer running left in the preview folder. Returns how many
// were deleted. Run at start-up.
int RemoveLeftoverPreviews();

}  // namespace NorvoAlbumArt

// The temporary files one session made; deleted when the session ends (DeleteAll or the
// destructor). Belongs to the thread that runs the session.
class NorvoPreviewFiles {
 public:
  NorvoPreviewFiles() = default;
  ~NorvoPreviewFiles() { DeleteAll(); }
  NorvoPreviewFiles(const NorvoPreviewFiles&) = delete;
  NorvoPreviewFiles& operator=(const NorvoPreviewFiles&) = delete;

  void Add(const std::string& path);
  // Deletes every file added; a failed delete is logged. Returns how many were deleted.
  int DeleteAll();
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};
