// The hub's string table: every text the window chooses at run time, looked up by key.
//
//   window->setWindowTitle(NorvoStrings::Get("String23_MainWinTitle"));
//
// The provider addresses in the table (the account-recovery and sign-up pages, the consent
// request) come from the account configuration, so they follow NORVO_OAUTH_AUTH_URL.
#pragma once

#include <QString>
#include <string_view>

namespace norvopc {

class NorvoStrings {
 public:
  // The text under `key`; an unknown key gives an empty text (and a log line).
  static QString Get(std::string_view key);
  // Whether `key` is in the table.
  static bool Has(std::string_view key);
};

}  // namespace norvopc
