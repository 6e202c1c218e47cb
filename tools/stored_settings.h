// The stored settings as the `norvo` commands use them, and small argument checks they share.
#pragma once

#include <string>

namespace norvo_tool {

// Creates the hub's settings record and fills it from the stored user data. `*stored` tells
// whether anything was stored (false on a first run, the defaults then stay). False, with the
// reason in `*error`, when stored data exists but cannot be read or is damaged.
bool LoadStoredSettings(bool* stored, std::string* error);
// Encrypts and stores the record (creating the hub id on the first save); false with the reason.
bool SaveStoredSettings(std::string* error);

// A decimal `text` within [low, high].
bool ParseCount(const std::string& text, int low, int high, int* out);
// "HOST", "HOST:PORT", "[V6ADDR]" or "[V6ADDR]:PORT" (port 1 to 65535).
bool ValidServer(const std::string& text);

}  // namespace norvo_tool
