/*
 * Maps the window's text keys to display strings. Get looks a key up in a fixed table by linear
 * search and returns a table text as UTF-8. A null text is filled from the account configuration
 * read from the environment. An unknown key is logged and yields an empty string. Has reports
 * whether a key is in the table, without logging.
 */
#include "app/NorvoStrings.h"

#include <array>
#include <utility>

#include "client-core/NorvoAccountConfig.h"
#include "messaging/base/logging.h"

namespace norvopc {

namespace {

// The key and the text both refer to string literals, so every entry stays valid for the whole
// program.
struct Entry {
  std::string_view key;
  const char* text;  // null: computed from the account configuration
};

// Keys and texts exactly as the window has always shown them (typos included: they are the
// product's texts).
constexpr std::array kTable{
    Entry{"String0_SignIn", "Sign in"},
    Entry{"String1_SigningIn", "Signing in"},
    Entry{"String2_SignOut", "Sign out"},
    Entry{"String3_LoginFailedTitle", "Login failed!"},
    Entry{"String4_LoginFailedMessage",
          "Please make sure both your user name and password are correct."},
    Entry{"String8_Scanning", "Scanning"},
    Entry{"String9_UpdatingDb", "Updating file list, please wait..."},
    Entry{"String10_RemoveAllSharedFolders_Warning",
          "Are you sure you want to remove all shared folders?"},
    Entry{"String10_ScanDialogLable",
          "Norvo is scanning your shared media folders, please wait..."},
    Entry{"String11_RemoveAllSharedFolders_Warning_Title", "Remove all shared folders"},
    Entry{"String11_ScanButListEmpty",
          "Your current shared folder list is empty, please add shared folders at first"},
    Entry{"String12_ScanButListEmptyDlgTitle", "Please add shared folders"},
    Entry{"String13_SignInButNoSharedFolderDlgTitle", "You haven't specified any shared folder"},
    Entry{"String14_SignInButNoSharedFolderDlgLable",
          "Please specify the folders you want to share before signing in"},
    Entry{"String15_ScanDialogLable_BeforeSigin",
          "Norvo is preparing for your log in, please wait..."},
    Entry{"String16_ConnectionFailedWithAutoReconnect",
          "Network disconnected, auto-reconnection will be performed when network is available "
          "again"},
    Entry{"String17_NoAvailableNetworkConnection", "Network connection is currently unavailable"},
    Entry{"String18_UserPressedSignInBtnWithoutConnection",
          "Sorry, Norvo could not sign in because network connection is currently unavailable, "
          "please try again later."},
    Entry{"String19_NorvoHubOnlineNow", "Your Norvo Music Hub is online now!"},
    Entry{"String20_ClickToRestoreWindow", "Click this icon to restore Norvo application window"},
    Entry{"String21_Link_CannotAccessGoogleAccount", nullptr},
    Entry{"String22_Link_CreateNewGoogleAccount", nullptr},
    Entry{"String23_MainWinTitle", "Norvo Music Hub"},
    Entry{"String24_AskUpdate",
          "Update is available now, do you want to download the latest Norvo Hub?"},
    Entry{"String24_AskUpdateTitle", "Update is avalialbe now!"},
    Entry{"String25_NoNeedUpdateTitle", "No update available"},
    Entry{"String26_NoNeedUpdate",
          "Your are currently running the latest version of Norvo Hub, please check later, thank "
          "your for your support!"},
    Entry{"String27_AskUnlink",
          "Are you sure you want to unlink your current account from this Hub?"},
    Entry{"String27_AskUnlinkTitle", "Unlink Norvo Hub?"},
    Entry{"String28_Unlinking", "Unlinking Norvo Hub..."},
    Entry{"String29_SigningOut", "Signing out..."},
    Entry{"String30_Unlink", "Unlink Norvo Hub..."},
    Entry{"String31_PleaseLink", "Please link your account"},
    Entry{"String32_ClickToLink", "Link Norvo Hub..."},
    Entry{"String33_NoLinkedAccount", "No associated account"},
    Entry{"String34_PleaseWait", "Please wait..."},
    Entry{"String35_LinkErrTitle", "Linking failed"},
    Entry{"String36_LinkErrMsg", "An error occurred during linking process, please try again"},
    Entry{"String37_UnlinkOkTitle", "Account unlinked"},
    Entry{"String38_UnlinkOkMsg", "Your account has been successfully unlinked from this Hub."},
    Entry{"String39_UnlinkErrTitle", "Unlink failed"},
    Entry{"String40_UnlinkErrTitle",
          "An error occurred during unlinking process, please try again."},
    Entry{"String41_Authorizing", "Authorizing..."},
    Entry{"String42_YourCurAccount", "You current account:"},
    Entry{"OATH2_REQ_URL", nullptr},
    Entry{"applogo_blue", "applogo_blue"},
    Entry{"applogo_gray", "applogo_gray"},
};

// Computed is called only for table entries whose text is null. The configuration is read again on
// each call, so a changed environment shows up in the next lookup.
QString Computed(std::string_view key) {
  const NorvoAccountConfig config = NorvoAccountConfig::FromEnvironment();
  // The two link keys get the recovery page and sign-up page addresses.
  if (key == "String21_Link_CannotAccessGoogleAccount") {
    return QString::fromStdString(config.RecoveryPageUrl());
  }
  if (key == "String22_Link_CreateNewGoogleAccount") {
    return QString::fromStdString(config.SignUpPageUrl());
  }
  // Any other null-text key, which in the table is only OATH2_REQ_URL, gets the consent address.
  return QString::fromStdString(config.OobConsentUrl());
}

// Find scans the table entries in order and returns the first whose key is equal; the comparison
// is exact and case-sensitive.
const Entry* Find(std::string_view key) {
  for (const Entry& e : kTable) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

}  // namespace

QString NorvoStrings::Get(std::string_view key) {
  const Entry* e = Find(key);
  // An unknown key is logged at error level and gives an empty QString instead of failing.
  if (e == nullptr) {
    LOG(LS_ERROR) << "norvopc::NorvoStrings::Get - no text for key " << key;
    return QString();
  }
  // Table texts are UTF-8 literals, and null ones are computed. For example, Get("applogo_gray")
  // returns "applogo_gray", while Get("OATH2_REQ_URL") comes from the configuration.
  return e->text ? QString::fromUtf8(e->text) : Computed(key);
}

// Unlike Get, Has does not log an absent key, so callers can probe keys quietly.
bool NorvoStrings::Has(std::string_view key) { return Find(key) != nullptr; }

}  // namespace norvopc
