#include "client-core/NorvoMediaItem.h"

namespace norvo {

bool IsValidMediaUri(const std::string& uri) {
  if (uri.size() != 32) return false;
  for (char c : uri) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string ToValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must lie in (which rules out
    // overlong forms, surrogates and code points above U+10FFFF).
    size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    }
    size_t good = len == 0 ? 0 : 1;  // bytes of a valid prefix
    while (good > 0 && good < len && i + good < n) {
      const unsigned char b = p[i + good];
      const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xbf);
      if (!ok) break;
      ++good;
    }
    if (len != 0 && good == len) {
      out.append(text, i, len);
      i += len;
    } else {
      // A maximal invalid part becomes one replacement character.
      out += "\xef\xbf\xbd";
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

void DeleteMediaItems(NorvoMediaItemList* items) {
  for (NorvoMediaItem* item : *items) delete item;
  items->clear();
}

}  // namespace norvo
