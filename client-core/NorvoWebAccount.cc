/*
 * Talks to the account provider and the update server: swaps an authorization code or a refresh
 * token for tokens, reads the account's email, display name and picture, revokes a token, fetches
 * the newest version and compares version strings. Every request except the update query goes
 * through Exchange, which sets the shared user agent, the response limit, the CA file and a form
 * content type. Replies are parsed with jsoncpp, and each value taken from them is turned into
 * text by AsText and cut to a fixed byte length by Cut.
 */
#include "client-core/NorvoWebAccount.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "messaging/base/logging.h"
#include "platform/web_exchange.h"

namespace NorvoWinUtilities {

namespace {

constexpr size_t kAccessTokenChars = 512;
constexpr size_t kTypeChars = 32;
constexpr size_t kRequestTextChars = 1024;

// Comments are not allowed; the parser's error text is thrown away, so callers only learn whether
// parsing succeeded.
bool ParseJson(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), root, &errors);
}

// Numbers and booleans come back as compact JSON text, so an expires_in of 3600 becomes "3600" and
// true becomes "true". Null, objects and arrays all give the empty text.
std::string AsText(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isNull() || v.isObject() || v.isArray()) return std::string();
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

// Counts bytes, not characters.
std::string Cut(std::string s, size_t chars) {
  if (s.size() > chars) s.resize(chars);
  return s;
}

platform::WebResponse Exchange(const char* fn, const NorvoAccountConfig& config,
                               platform::WebRequest req) {
  req.user_agent = kWebUserAgent;
  req.max_response_bytes = kWebResponseLimit;
  req.extra_ca_file = config.extra_ca_file;
  // Put at the front so it comes before any header the caller added, including on GET requests.
  req.headers.insert(req.headers.begin(), "Content-Type: application/x-www-form-urlencoded");
  platform::WebExchange web;
  platform::WebResponse res = web.Perform(req);
  if (res.too_long) {
    LOG(LS_ERROR) << "NorvoWinUtilities::" << fn << " - response is too long - limit "
                  << req.max_response_bytes;
  } else if (!res.completed) {
    LOG(LS_ERROR) << "NorvoWinUtilities::" << fn << " - Request failed, code =  " << res.error;
  }
  // Logged on every path; the caller reads completed and too_long itself.
  LOG(LS_INFO) << "NorvoWinUtilities::" << fn << " - Closing connection handles ";
  return res;
}

// The members of the update document in their order.
std::vector<std::pair<std::string, std::string>> OrderedMembers(const std::string& text) {
  // jsoncpp sorts object members, so the order is read from the text itself: the reader gives
  // each value's offset, and members are sorted by it.
  std::vector<std::pair<std::string, std::string>> members;
  Json::Value root;
  if (!ParseJson(text, &root) || !root.isObject()) return members;
  std::vector<std::pair<ptrdiff_t, std::string>> order;
  for (const std::string& name : root.getMemberNames()) {
    order.emplace_back(root[name].getOffsetStart(), name);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [offset, name] : order) members.emplace_back(name, AsText(root[name]));
  return members;
}

// Four numbers; a part that is not a number reads as 0. False for another count of parts.
bool ParseVersion(const std::string& text, long parts[4]) {
  std::vector<std::string> pieces;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, '.')) pieces.push_back(piece);
  // getline yields no final empty piece, so one is added here: "1.0.4." counts as four pieces and
  // parses as 1.0.4.0. An empty text gives no pieces and fails.
  if (!text.empty() && text.back() == '.') pieces.push_back("");
  if (pieces.size() != 4) return false;
  // strtol reads only the leading digits, so "4b" reads as 4 and "" reads as 0.
  for (int i = 0; i < 4; ++i) parts[i] = std::strtol(pieces[i].c_str(), nullptr, 10);
  return true;
}

}  // namespace

// Members that are absent leave their fields as they were; members that are present overwrite
// them. Any JSON object counts as success, even one with none of these members.
bool ExtracInfoFromOauth2PostResp(const std::string& response, NorvoTokenReply* reply) {
  Json::Value root;
  if (!ParseJson(response, &root) || !root.isObject()) {
    LOG(LS_ERROR) << "NorvoWinUtilities::ExtracInfoFromOauth2PostResp - Invalid JSON Node";
    return false;
  }
  struct Field {
    const char* name;
    std::string* out;
    size_t chars;
  };
  const Field fields[] = {{"access_token", &reply->access_token, kAccessTokenChars},
                          {"token_type", &reply->token_type, kTypeChars},
                          {"expires_in", &reply->expires_in, kTypeChars},
                          {"refresh_token", &reply->refresh_token, kAccessTokenChars},
                          {"error", &reply->error, kAccessTokenChars}};
  for (const Field& f : fields) {
    if (root.isMember(f.name)) *f.out = Cut(AsText(root[f.name]), f.chars);
  }
  return true;
}

bool QueryAccessToken(const NorvoAccountConfig& config, bool refresh, const std::string& code,
                      std::string* access_token, std::string* refresh_token,
                      const std::string& redirect_uri, const std::string& code_verifier) {
  platform::WebRequest req;
  req.method = "POST";
  req.url = config.token_url;
  if (refresh) {
    req.body = "refresh_token=" + code + "&grant_type=refresh_token&client_id=" + config.client_id +
               "&client_secret=" + config.client_secret;
  } else {
    req.body = "code=" + code + "&grant_type=authorization_code&redirect_uri=" + redirect_uri +
               "&client_id=" + config.client_id + "&client_secret=" + config.client_secret;
    if (!code_verifier.empty()) req.body += "&code_verifier=" + code_verifier;
  }
  platform::WebResponse res = Exchange("QueryAccessToken", config, req);
  // Returns false only when the exchange did not complete. Any completed reply returns true, and
  // the caller finds out about a token only through whether *access_token was written.
  if (!res.completed) {
    LOG(LS_INFO) << "NorvoWinUtilities::QueryAccessToken - Failed";
    return false;
  }
  LOG(LS_INFO) << "NorvoWinUtilities::QueryAccessToken - A complete response has been "
                  "successfully received: "
               << res.body.size() << " bytes";
  // The reply starts out empty, so a body that is not JSON leaves every field empty and nothing
  // gets written.
  NorvoTokenReply reply;
  if (ExtracInfoFromOauth2PostResp(res.body, &reply)) {
    LOG(LS_INFO) << "NorvoWinUtilities::QueryAccessToken - err_msg = " << reply.error;
  }
  if (!reply.access_token.empty()) {
    if (access_token) *access_token = reply.access_token;
    LOG(LS_INFO) << "NorvoWinUtilities::QueryAccessToken - tok_type = " << reply.token_type
                 << ", exp = " << reply.expires_in;
  } else {
    LOG(LS_WARNING) << "NorvoWinUtilities::QueryAccessToken - Token request has failed. ";
  }
  // The caller's refresh token is replaced only when the reply carries a new one, so the old one
  // stays in use otherwise.
  if (!reply.refresh_token.empty()) {
    if (refresh_token) {
      LOG(LS_INFO) << "NorvoWinUtilities::QueryAccessToken - refresh token is not empty, will "
                      "be updated.";
      *refresh_token = reply.refresh_token;
    } else {
      LOG(LS_WARNING) << "NorvoWinUtilities::QueryAccessToken - input result_refresh_tok is "
                         "null, sth is wrong";
    }
  }
  LOG(LS_INFO) << "NorvoWinUtilities::QueryAccessToken - OK";
  return true;
}

bool QueryUserAccountInfo(const NorvoAccountConfig& config, const std::string& access_token,
                          std::string* user_id, std::string* display_name, std::string* img_url) {
  // 22 is the length of "Authorization: Bearer ", so the finished header line fits within
  // kRequestTextChars.
  if (access_token.size() + 22 > kRequestTextChars) {
    LOG(LS_ERROR) << "NorvoWinUtilities::QueryUserAccountInfo - access_token is too long, try to "
                     "make tmp buffer bigger.";
    return false;
  }
  platform::WebRequest req;
  req.url = config.userinfo_url;
  req.headers.push_back("Authorization: Bearer " + access_token);
  platform::WebResponse res = Exchange("QueryUserAccountInfo", config, req);
  // Cleared after the exchange and before the completed check, so a failed request leaves all
  // three outputs empty. None of the three pointers may be null.
  user_id->clear();
  display_name->clear();
  img_url->clear();
  if (!res.completed) return false;
  Json::Value root;
  // A completed reply that is not JSON still returns true, with empty outputs.
  if (ParseJson(res.body, &root) && root.isObject()) {
    const Json::Value& emails = root["emails"];
    if (emails.isArray()) {
      // The first email whose type is "account" becomes the user id; later ones are ignored.
      for (const Json::Value& e : emails) {
        if (e.isObject() && AsText(e["type"]) == "account") {
          *user_id = Cut(AsText(e["value"]), 129);
          LOG(LS_INFO) << "ParseJson_Email - Account email successfully located.";
          break;
        }
      }
    }
    *display_name = Cut(AsText(root["displayName"]), 129);
    if (root["image"].isObject()) *img_url = Cut(AsText(root["image"]["url"]), 512);
  }
  LOG(LS_INFO) << "NorvoWinUtilities::QueryUserAccountInfo - user_id = " << *user_id;
  LOG(LS_INFO) << "NorvoWinUtilities::QueryUserAccountInfo - display_name = " << *display_name;
  return true;
}

bool RevokeAccountAccess(const NorvoAccountConfig& config, const std::string& token) {
  if (token.size() + 24 > kRequestTextChars) {
    LOG(LS_ERROR) << "NorvoWinUtilities::RevokeAccountAccess - access_token is too long, try to "
                     "make tmp buffer bigger.";
    return false;
  }
  platform::WebRequest req;
  // The token goes into the query string; the exchange's form content type is still sent.
  req.url = config.revoke_url + "?token=" + token;
  platform::WebResponse res = Exchange("RevokeAccountAccess", config, req);
  // Whatever the provider answers (a token it no longer knows gives an error): the request went
  // through, so the hub forgets the account and the user is never stuck with it.
  if (!res.completed) return false;
  LOG(LS_INFO) << "NorvoWinUtilities::RevokeAccountAccess - Ok, status " << res.status << ": "
               << res.body.substr(0, 200);
  return true;
}

// Builds its own request instead of calling Exchange, so it sends no content-type header and uses
// a different user agent; it shares the response limit and the CA file.
bool QueryUpdate(const NorvoAccountConfig& config, std::string* latest_version,
                 std::string* update_url) {
  platform::WebRequest req;
  req.url = config.update_url;
  req.user_agent = "WinHTTP Example/1.0";
  req.max_response_bytes = kWebResponseLimit;
  req.extra_ca_file = config.extra_ca_file;
  platform::WebExchange web;
  platform::WebResponse res = web.Perform(req);
  latest_version->clear();
  update_url->clear();
  // Only a failed exchange returns false. A reply that is not JSON, or an empty object, returns
  // true with both outputs empty.
  if (!res.completed) {
    LOG(LS_ERROR) << "NorvoWinUtilities::QueryUpdate - Request failed, code =  " << res.error;
    return false;
  }
  Json::Value root;
  if (!ParseJson(res.body, &root) || !root.isObject()) {
    LOG(LS_ERROR) << "NorvoWinUtilities::QueryUpdate - Invalid JSON Node";
    return true;
  }
  // Parses the body a second time to recover the members' order as written in the text.
  const auto members = OrderedMembers(res.body);
  if (members.empty()) {
    LOG(LS_ERROR) << "NorvoWinUtilities::QueryUpdate - Msg end reached, not expected!";
    return true;
  }
  if (members[0].first != "version") {
    LOG(LS_WARNING) << "NorvoWinUtilities::QueryUpdate - The first node is not version, not "
                       "expected!";
  }
  *latest_version = Cut(members[0].second, 63);
  if (members.size() > 1) {
    if (members[1].first != "url") {
      LOG(LS_WARNING) << "NorvoWinUtilities::QueryUpdate - The second node is not url, not "
                         "expected!";
    }
    *update_url = Cut(members[1].second, 127);
  }
  LOG(LS_INFO) << "NorvoWinUtilities::QueryUpdate - version: " << *latest_version
               << ", url: " << *update_url;
  return true;
}

bool CompareVersion(const std::string& current, const std::string& latest) {
  long cur[4];
  long lat[4];
  if (!ParseVersion(current, cur)) {
    LOG(LS_ERROR) << "Parsing current version failed.";
    return false;
  }
  if (!ParseVersion(latest, lat)) {
    LOG(LS_ERROR) << "Parsing latest version failed.";
    return false;
  }
  static const char* const kNames[4] = {"major", "minor", "build", "revision"};
  for (int i = 0; i < 4; ++i) {
    if (lat[i] != cur[i]) {
      if (lat[i] > cur[i]) {
        LOG(LS_INFO) << "latest_" << kNames[i] << " > current_" << kNames[i];
        return true;
      }
      return false;
    }
  }
  return false;
}

std::string CurrentVersion() {
  char text[32];
  std::snprintf(text, sizeof(text), "%d.%d.%d.%d", 1, 0, 4, 0);
  return text;
}

}  // namespace NorvoWinUtilities
