// The file-share description of a session: what the offering side offers (the manifest) and
// where its HTTP server serves it. Pure values with their XML form, in the share namespace:
//
//   <description xmlns="http://www.google.com/session/share">
//     <manifest>
//       <music size="4711" bitrate="128000" samplerate="44100" channels="2" duration="241">
//         <name>song.mp3</name><image width="310" height="240"/>
//       </music>
//     </manifest>
//     <protocol><http>
//       <url name="source-path">/temporary/0123.../</url>
//       <url name="preview-path">/temporary/4567.../</url>
//     </http></protocol>
//   </description>
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/session/sessionclient.h"
#include "messaging/xmpp/xmlelement.h"

namespace cricket {

extern const char NS_GOOGLE_SHARE[];  // "http://www.google.com/session/share"

class FileShareManifest {
 public:
  enum Type { T_FILE = 0, T_IMAGE = 1, T_FOLDER = 2, T_MUSIC = 3 };
  struct Item {
    int type = T_FILE;
    std::string name;
    int64_t size = -1;  // bytes; -1 when not known
    int width = 0;
    int height = 0;
    int bitrate = 0;
    int samplerate = 0;
    int channels = 0;
    int duration = 0;
    bool operator==(const Item&) const = default;
  };

  void AddFile(const std::string& name, int64_t size);
  void AddImage(const std::string& name, int64_t size, int width, int height);
  void AddMusic(const std::string& name, int64_t size, int width, int height, int bitrate,
                int samplerate, int channels, int duration);
  void AddFolder(const std::string& name, int64_t size);
  void Add(const Item& item) { items_.push_back(item); }

  const std::vector<Item>& items() const { return items_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Item& item(size_t index) const { return items_[index]; }
  bool operator==(const FileShareManifest&) const = default;

 private:
  std::vector<Item> items_;
};

struct FileShareDescription {
  FileShareManifest manifest;
  bool supports_http = false;
  std::string source_path;
  std::string preview_path;
  bool operator==(const FileShareDescription&) const = default;
};

// The description as a session's content.
struct FileShareContent : public ContentDescription {
  FileShareDescription description;
};

// True for a name that stays inside the folder it is stored in: not empty, no "/" or "\",
// not "." or "..".
bool IsPlainItemName(const std::string& name);

// Reads a "description" element of the share namespace. False (with a reason in `error`) when
// the element is not one or lacks "manifest" or "protocol". Items without a plain name (for
// songs: an empty name, "." or ".."; a song's name may hold "/") are
// skipped, as are unknown child elements.
bool ParseShareDescription(const buzz::XmlElement& element, FileShareDescription* out,
                           std::string* error);
// The XML form; items of unknown types are not written.
std::unique_ptr<buzz::XmlElement> WriteShareDescription(const FileShareDescription& description);

}  // namespace cricket
