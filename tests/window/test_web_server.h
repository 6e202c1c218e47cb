// Small HTTP and HTTPS servers on 127.0.0.1 for the window's web exchanges: the account
// provider's consent, token, user-info and revoke endpoints, and the update document. They run
// on the thread that created them (the window's), which keeps serving while the window waits for
// an exchange.
#pragma once

#include <QObject>
#include <QSslServer>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace window_test {

struct WebRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Path() const { return target.substr(0, target.find('?')); }
  // A value of the query (or of a form body), percent-decoded; empty when absent.
  static std::string Field(const std::string& form, const std::string& name);
  std::string Query(const std::string& name) const;
};

struct WebAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string location;  // for redirects
};

// The tests' own CA and a certificate for 127.0.0.1 signed by it (made once per process with the
// openssl tool).
struct TestCertificates {
  std::string ca_file, cert_file, key_file;
  static const TestCertificates* Get();
};

class TestWebServer : public QObject {
 public:
  using Handler = std::function<WebAnswer(const WebRequest&)>;
  TestWebServer(bool tls, Handler handler);
  ~TestWebServer() override;
  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" or "http://127.0.0.1:PORT".
  std::string Base() const;

 private:
  void OnSocket(QTcpSocket* socket);
  bool tls_;
  Handler handler_;
  std::unique_ptr<QTcpServer> server_;
  int port_ = 0;
};

// The account provider: consent page, token, user-info and revoke endpoints, and a picture.
class TestProvider {
 public:
  enum class TokenMode { Normal, ErrorOnly, NotJson, Huge };
  TestProvider();

  TestWebServer& server() { return server_; }
  // The variables that point the hub at this provider (and trust its CA).
  std::map<std::string, std::optional<std::string>> Environment() const;
  // The browser's part of the loopback flow: consent given, the browser follows the provider's
  // redirect to the hub's loopback address. False when the address is not a consent request.
  bool ApproveInBrowser(const QUrl& consent);

  TokenMode token_mode = TokenMode::Normal;
  std::string access_token = "at-1";  // handed out for a code and for the refresh token
  std::string email = "ann@localhost";
  bool revoke_ok = true;
  int token_requests = 0;
  int revoked = 0;
  std::string last_token_body;

 private:
  WebAnswer Serve(const WebRequest& r);
  TestWebServer server_;
  std::string code_ = "code-4711";
  std::string challenge_;  // of the pending consent
};

}  // namespace window_test
