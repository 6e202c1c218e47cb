// The web exchanges of account linking and of the update check. Each call blocks its thread for
// the whole exchange, so the window runs them on a worker thread.
//
//   NorvoAccountConfig config = NorvoAccountConfig::FromEnvironment();
//   std::string access, refresh;
//   NorvoWinUtilities::QueryAccessToken(config, false, code, &access, &refresh);
//   if (!access.empty()) ...   // the provider gave a token
#pragma once

#include <string>

#include "client-core/NorvoAccountConfig.h"

// Values of a token response; members the response lacks stay empty.
struct NorvoTokenReply {
  std::string access_token;
  std::string token_type;
  std::string expires_in;
  std::string refresh_token;
  std::string error;
};

namespace NorvoWinUtilities {

// Response limits (bytes); a longer answer ends the exchange as a failure.
inline constexpr size_t kWebResponseLimit = 64 * 1024;
inline constexpr const char* kWebUserAgent = "NorvoHub Win/1.0";

// False when `response` is not a JSON object.
bool ExtracInfoFromOauth2PostResp(const std::string& response, NorvoTokenReply* reply);

// `refresh` false: `code` is an authorisation code (`redirect_uri` and `code_verifier` describe
// how it was obtained; the out-of-band redirect and no verifier by default); true: `code` is a
// refresh token. True when the exchange completed, whatever the provider answered; a non-empty
// access token is copied to *access_token and a non-empty refresh token to *refresh_token
// (otherwise they are left as they are).
bool QueryAccessToken(const NorvoAccountConfig& config, bool refresh, const std::string& code,
                      std::string* access_token, std::string* refresh_token,
                      const std::string& redirect_uri = kNorvoOobRedirect,
                      const std::string& code_verifier = std::string());

// Fills the account's e-mail address, display name and picture address (empty when absent).
// True when the exchange completed.
bool QueryUserAccountInfo(const NorvoAccountConfig& config, const std::string& access_token,
                          std::string* user_id, std::string* display_name, std::string* img_url);

// True when the revoke request went through, whatever the provider answered.
bool RevokeAccountAccess(const NorvoAccountConfig& config, const std::string& token);

// The update document's first two members (version, address), taken by position. True when the
// exchange completed, whatever the document held.
bool QueryUpdate(const NorvoAccountConfig& config, std::string* latest_version,
                 std::string* update_url);
// True only when `latest` (four dot-separated numbers) is newer than `current`.
bool CompareVersion(const std::string& current, const std::string& latest);

// The hub's own version, "1.0.4.0".
std::string CurrentVersion();

}  // namespace NorvoWinUtilities
