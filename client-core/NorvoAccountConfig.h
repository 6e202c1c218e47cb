// Where the hub's account provider and update document live, and the application's OAuth client
// values. Compiled-in defaults, each replaceable through the environment:
//
//   NORVO_OAUTH_AUTH_URL, NORVO_OAUTH_TOKEN_URL, NORVO_OAUTH_USERINFO_URL,
//   NORVO_OAUTH_REVOKE_URL, NORVO_OAUTH_LOGOUT_URL, NORVO_OAUTH_CLIENT_ID,
//   NORVO_OAUTH_CLIENT_SECRET, NORVO_OAUTH_FLOW (oob | loopback), NORVO_UPDATE_URL,
//   NORVO_WEB_CA_FILE (an extra trusted CA for these exchanges).
#pragma once

#include <string>

struct NorvoAccountConfig {
  std::string auth_url;
  std::string token_url;
  std::string userinfo_url;
  std::string revoke_url;
  std::string logout_url;
  std::string client_id;
  std::string client_secret;
  std::string scope;  // already URL-encoded, permissions joined by "+"
  bool loopback_flow = true;
  std::string update_url;
  std::string extra_ca_file;

  static NorvoAccountConfig Defaults();
  static NorvoAccountConfig FromEnvironment();

  // The consent page address of the out-of-band flow (the code comes back in the page title).
  std::string OobConsentUrl() const;
  // The consent page address of the loopback flow with a PKCE challenge (S256).
  std::string LoopbackConsentUrl(const std::string& redirect_uri, const std::string& code_challenge,
                                 const std::string& state) const;
  // The provider's account-recovery and sign-up pages (on the consent page's host).
  std::string RecoveryPageUrl() const;
  std::string SignUpPageUrl() const;
};

// The redirect of the out-of-band flow.
inline constexpr const char* kNorvoOobRedirect = "urn:ietf:wg:oauth:2.0:oob";
