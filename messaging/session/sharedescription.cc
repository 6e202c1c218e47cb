/*
 * Reads and writes the file-share content description: a <description> holding a <manifest> of
 * files, folders and songs, and a <protocol> that may offer HTTP paths. ParseShareDescription
 * filters each manifest entry, skipping unknown elements and unusable names, and fills a
 * FileShareManifest through its Add methods. WriteShareDescription turns the stored items back
 * into XML. Both directions share the image-size bounds, so any image size that is written is one
 * the parser accepts. A size of -1 means unknown: it comes from a missing or bad size attribute
 * and is never written.
 */
#include "messaging/session/sharedescription.h"

#include "messaging/session/decimal.h"

namespace cricket {

const char NS_GOOGLE_SHARE[] = "http://www.google.com/session/share";

namespace {

const buzz::QName QN_SHARE_DESCRIPTION(NS_GOOGLE_SHARE, "description");
const buzz::QName QN_SHARE_MANIFEST(NS_GOOGLE_SHARE, "manifest");
const buzz::QName QN_SHARE_FILE(NS_GOOGLE_SHARE, "file");
const buzz::QName QN_SHARE_FOLDER(NS_GOOGLE_SHARE, "folder");
const buzz::QName QN_SHARE_MUSIC(NS_GOOGLE_SHARE, "music");
const buzz::QName QN_SHARE_NAME(NS_GOOGLE_SHARE, "name");
const buzz::QName QN_SHARE_IMAGE(NS_GOOGLE_SHARE, "image");
const buzz::QName QN_SHARE_PROTOCOL(NS_GOOGLE_SHARE, "protocol");
const buzz::QName QN_SHARE_HTTP(NS_GOOGLE_SHARE, "http");
const buzz::QName QN_SHARE_URL(NS_GOOGLE_SHARE, "url");
const buzz::QName QN_SIZE("size");
const buzz::QName QN_WIDTH("width");
const buzz::QName QN_HEIGHT("height");
const buzz::QName QN_BITRATE("bitrate");
const buzz::QName QN_SAMPLERATE("samplerate");
const buzz::QName QN_CHANNELS("channels");
const buzz::QName QN_DURATION("duration");
const buzz::QName QN_URL_NAME("name");

// An image side outside 16..32768 is treated as no image at all.
constexpr int kMinImageSide = 16;
constexpr int kMaxImageSide = 32768;

// A missing or unparsable attribute reads as 0, not as an error.
int IntAttr(const buzz::XmlElement& e, const buzz::QName& name) {
  int value = 0;
  return ParseDecimal(e.Attr(name), &value) ? value : 0;
}

bool ImageSizeWritable(int width, int height) {
  return width >= kMinImageSide && width <= kMaxImageSide && height >= kMinImageSide &&
         height <= kMaxImageSide;
}

}  // namespace

// The Add methods check nothing; each stores its values as given and appends the item in call
// order.
void FileShareManifest::AddFile(const std::string& name, int64_t size) {
  Item item;
  item.type = T_FILE;
  item.name = name;
  item.size = size;
  items_.push_back(item);
}

void FileShareManifest::AddImage(const std::string& name, int64_t size, int width, int height) {
  Item item;
  item.type = T_IMAGE;
  item.name = name;
  item.size = size;
  item.width = width;
  item.height = height;
  items_.push_back(item);
}

// Music keeps its own image dimensions next to the audio fields, with 0 by 0 meaning none.
void FileShareManifest::AddMusic(const std::string& name, int64_t size, int width, int height,
                                 int bitrate, int samplerate, int channels, int duration) {
  Item item;
  item.type = T_MUSIC;
  item.name = name;
  item.size = size;
  item.width = width;
  item.height = height;
  item.bitrate = bitrate;
  item.samplerate = samplerate;
  item.channels = channels;
  item.duration = duration;
  items_.push_back(item);
}

void FileShareManifest::AddFolder(const std::string& name, int64_t size) {
  Item item;
  item.type = T_FOLDER;
  item.name = name;
  item.size = size;
  items_.push_back(item);
}

// For example "a.txt" and "..." pass, while "", ".", "..", "a/b", "a\b" and names holding a NUL
// fail.
bool IsPlainItemName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

bool ParseShareDescription(const buzz::XmlElement& element, FileShareDescription* out,
                           std::string* error) {
  *out = FileShareDescription();
  // The namespace is checked before the element name, so a description of another content type
  // gets the "Unknown content type" error rather than the missing-manifest one.
  if (element.Name().Namespace() != NS_GOOGLE_SHARE) {
    *error = "Unknown content type: " + element.Name().Namespace();
    return false;
  }
  const buzz::XmlElement* manifest = element.FirstNamed(QN_SHARE_MANIFEST);
  const buzz::XmlElement* protocol = element.FirstNamed(QN_SHARE_PROTOCOL);
  if (element.Name() != QN_SHARE_DESCRIPTION || manifest == nullptr || protocol == nullptr) {
    *error = "share description without manifest or protocol";
    return false;
  }
  for (const buzz::XmlElement* item = manifest->FirstElement(); item != nullptr;
       item = item->NextElement()) {
    const bool folder = item->Name() == QN_SHARE_FOLDER;
    const bool music = item->Name() == QN_SHARE_MUSIC;
    // Elements other than file, folder and music are skipped without failing the description.
    if (!folder && !music && item->Name() != QN_SHARE_FILE) continue;
    const std::string name = item->TextNamed(QN_SHARE_NAME);
    // A song's name is only ever a URL to ask for (the hub's are Base64 and may hold "/");
    // everything else is stored under its name and must stay a plain name.
    const bool usable =
        music ? !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos
              : IsPlainItemName(name);
    // An unusable name drops only that item; the rest of the manifest is still read.
    if (!usable) continue;
    int64_t size = -1;
    // -1 marks an unknown size and keeps WriteShareDescription from writing a size attribute.
    if (!ParseDecimal(item->Attr(QN_SIZE), &size)) size = -1;
    // Folders get no image or music fields, even when the element has them.
    if (folder) {
      out->manifest.AddFolder(name, size);
      continue;
    }
    int width = 0;
    int height = 0;
    bool has_image = false;
    if (const buzz::XmlElement* image = item->FirstNamed(QN_SHARE_IMAGE)) {
      // Both sides must parse and lie within bounds. For example 640x480 keeps the image, while
      // 8x480 or a missing height leaves 0 by 0.
      has_image = ParseDecimal(image->Attr(QN_WIDTH), &width) &&
                  ParseDecimal(image->Attr(QN_HEIGHT), &height) && ImageSizeWritable(width, height);
    }
    if (!has_image) width = height = 0;
    // A song is always added as music, with or without an image. A file with a valid image becomes
    // an image item, and any other file a plain file.
    if (music) {
      out->manifest.AddMusic(name, size, width, height, IntAttr(*item, QN_BITRATE),
                             IntAttr(*item, QN_SAMPLERATE), IntAttr(*item, QN_CHANNELS),
                             IntAttr(*item, QN_DURATION));
    } else if (has_image) {
      out->manifest.AddImage(name, size, width, height);
    } else {
      out->manifest.AddFile(name, size);
    }
  }
  // The presence of <http> alone marks HTTP support, even with no URLs. Unknown url names are
  // ignored, and when a name repeats the last one wins.
  if (const buzz::XmlElement* http = protocol->FirstNamed(QN_SHARE_HTTP)) {
    out->supports_http = true;
    for (const buzz::XmlElement* url = http->FirstNamed(QN_SHARE_URL); url != nullptr;
         url = url->NextNamed(QN_SHARE_URL)) {
      const std::string& which = url->Attr(QN_URL_NAME);
      if (which == "source-path") {
        out->source_path = url->BodyText();
      } else if (which == "preview-path") {
        out->preview_path = url->BodyText();
      }
    }
  }
  return true;
}

std::unique_ptr<buzz::XmlElement> WriteShareDescription(const FileShareDescription& description) {
  auto root = std::make_unique<buzz::XmlElement>(QN_SHARE_DESCRIPTION, true);
  auto manifest = std::make_unique<buzz::XmlElement>(QN_SHARE_MANIFEST);
  for (const FileShareManifest::Item& item : description.manifest.items()) {
    const buzz::QName* name = nullptr;
    switch (item.type) {
      case FileShareManifest::T_FILE:
      case FileShareManifest::T_IMAGE:
        name = &QN_SHARE_FILE;
        break;
      case FileShareManifest::T_FOLDER:
        name = &QN_SHARE_FOLDER;
        break;
      case FileShareManifest::T_MUSIC:
        name = &QN_SHARE_MUSIC;
        break;
      // An item of any other type writes nothing.
      default:
        continue;
    }
    auto e = std::make_unique<buzz::XmlElement>(*name);
    // Only known sizes are written, so -1 comes back as a missing attribute and parses to -1
    // again.
    if (item.size >= 0) e->SetAttr(QN_SIZE, std::to_string(item.size));
    if (item.type == FileShareManifest::T_MUSIC) {
      // The audio attributes are written even when they are 0.
      e->SetAttr(QN_BITRATE, std::to_string(item.bitrate));
      e->SetAttr(QN_SAMPLERATE, std::to_string(item.samplerate));
      e->SetAttr(QN_CHANNELS, std::to_string(item.channels));
      e->SetAttr(QN_DURATION, std::to_string(item.duration));
    }
    e->AddElementWithText(QN_SHARE_NAME, item.name);
    // Uses the same bounds as parsing, so an image whose size falls outside them is written
    // without <image> and reads back as a plain file.
    if ((item.type == FileShareManifest::T_IMAGE || item.type == FileShareManifest::T_MUSIC) &&
        ImageSizeWritable(item.width, item.height)) {
      auto image = std::make_unique<buzz::XmlElement>(QN_SHARE_IMAGE);
      image->SetAttr(QN_WIDTH, std::to_string(item.width));
      image->SetAttr(QN_HEIGHT, std::to_string(item.height));
      e->AddElement(std::move(image));
    }
    manifest->AddElement(std::move(e));
  }
  root->AddElement(std::move(manifest));
  // The protocol element is written even when it is empty, because ParseShareDescription refuses a
  // description without one.
  auto protocol = std::make_unique<buzz::XmlElement>(QN_SHARE_PROTOCOL);
  if (description.supports_http) {
    auto http = std::make_unique<buzz::XmlElement>(QN_SHARE_HTTP);
    for (const auto& [which, path] :
         {std::pair<const char*, const std::string*>{"source-path", &description.source_path},
          {"preview-path", &description.preview_path}}) {
      // Empty paths are left out, so an HTTP share with no paths writes a bare <http/>, which
      // still parses with supports_http set.
      if (path->empty()) continue;
      auto url = std::make_unique<buzz::XmlElement>(QN_SHARE_URL);
      url->SetAttr(QN_URL_NAME, which);
      url->SetBodyText(*path);
      http->AddElement(std::move(url));
    }
    protocol->AddElement(std::move(http));
  }
  root->AddElement(std::move(protocol));
  return root;
}

}  // namespace cricket
