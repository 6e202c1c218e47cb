/*
 * Assembles the account provider's endpoints and OAuth client values, either from compiled-in
 * defaults or with each field replaced by a set, non-empty environment variable. The consent,
 * recovery and sign-up page builders only join fields, so they reflect whichever configuration
 * they are called on.
 */
#include "client-core/NorvoAccountConfig.h"

#include <cstdlib>

namespace {

// A variable set to the empty string counts as unset, so the fallback is returned.
std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? std::string(value) : std::string(fallback);
}

// "https://host:port" of an address, or the address itself when it has no path.
std::string Origin(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

NorvoAccountConfig NorvoAccountConfig::Defaults() {
  NorvoAccountConfig c;
  c.auth_url = "https://accounts.norvo.example/o/oauth2/auth";
  c.token_url = "https://api.norvo.example/oauth2/v3/token";
  c.userinfo_url = "https://api.norvo.example/plus/v1/people/me?fields=emails,displayName,image";
  c.revoke_url = "https://accounts.norvo.example/o/oauth2/revoke";
  c.logout_url = "https://www.norvo.example/accounts/Logout";
  c.client_id = "104732869501-k3t9q0m2v7x5c8n1b4z6w0r3y5u7i9o2.apps.norvo-oauth-client.id";
  c.client_secret = "norvo-hub-client-secret0";
  c.scope = "https%3A%2F%2Fwww.norvo.example%2Fauth%2Fchat+email";
  c.loopback_flow = true;
  c.update_url = "http://www.norvo.example/webupdate.txt";
  return c;
}

NorvoAccountConfig NorvoAccountConfig::FromEnvironment() {
  NorvoAccountConfig d = Defaults();
  NorvoAccountConfig c;
  c.auth_url = EnvOr("NORVO_OAUTH_AUTH_URL", d.auth_url.c_str());
  c.token_url = EnvOr("NORVO_OAUTH_TOKEN_URL", d.token_url.c_str());
  c.userinfo_url = EnvOr("NORVO_OAUTH_USERINFO_URL", d.userinfo_url.c_str());
  c.revoke_url = EnvOr("NORVO_OAUTH_REVOKE_URL", d.revoke_url.c_str());
  c.logout_url = EnvOr("NORVO_OAUTH_LOGOUT_URL", d.logout_url.c_str());
  c.client_id = EnvOr("NORVO_OAUTH_CLIENT_ID", d.client_id.c_str());
  c.client_secret = EnvOr("NORVO_OAUTH_CLIENT_SECRET", d.client_secret.c_str());
  // The scope has no variable of its own and is always the compiled-in one.
  c.scope = d.scope;
  // Only the exact value "oob" selects the out-of-band flow; unset, empty or any other value gives
  // the loopback flow.
  c.loopback_flow = EnvOr("NORVO_OAUTH_FLOW", "loopback") != "oob";
  c.update_url = EnvOr("NORVO_UPDATE_URL", d.update_url.c_str());
  // Empty unless the variable is set: the defaults carry no extra CA file.
  c.extra_ca_file = EnvOr("NORVO_WEB_CA_FILE", "");
  return c;
}

std::string NorvoAccountConfig::OobConsentUrl() const {
  return auth_url + "?scope=" + scope + "&redirect_uri=" + kNorvoOobRedirect +
         "&response_type=code&client_id=" + client_id;
}

std::string NorvoAccountConfig::LoopbackConsentUrl(const std::string& redirect_uri,
                                                   const std::string& code_challenge,
                                                   const std::string& state) const {
  // Parameters are inserted as given, with no URL encoding, so the scope must already be encoded
  // and the redirect, challenge and state must be URL-safe text.
  return auth_url + "?scope=" + scope + "&redirect_uri=" + redirect_uri +
         "&response_type=code&client_id=" + client_id + "&code_challenge=" + code_challenge +
         "&code_challenge_method=S256&state=" + state;
}

std::string NorvoAccountConfig::RecoveryPageUrl() const {
  return Origin(auth_url) + "/accounts/recovery?hl=en";
}

std::string NorvoAccountConfig::SignUpPageUrl() const { return Origin(auth_url) + "/SignUp?hl=en"; }
