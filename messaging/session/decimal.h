// Strict decimal numbers of XML attributes.
#pragma once

#include <charconv>
#include <string>

namespace cricket {

// True for a whole decimal text that fits T: no sign, no spaces, no trailing bytes.
template <class T>
bool ParseDecimal(const std::string& text, T* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace cricket
