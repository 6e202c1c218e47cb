// Texts from outside (file names, tags, peers' messages) as the tool prints them: control
// characters escaped, so that nothing can drive the terminal.
#pragma once

#include <cstdio>
#include <string>

#include "messaging/base/base64.h"

namespace norvo_tool {

inline std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The printable text of a Base64 name or tag; the empty text stays empty.
inline std::string Decoded(const std::string& b64) {
  std::string plain;
  if (b64.empty()) return std::string();
  if (!talk_base::Base64::Decode(b64, &plain)) return "(not Base64: " + Printable(b64) + ")";
  return Printable(plain);
}

}  // namespace norvo_tool
