#include "tests/window/test_web_server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace window_test {

namespace {

// Only this many bytes of a connection are peeked, so a request's head and body must fit within
// 256 KiB.
constexpr qsizetype kMaxRequest = 256 * 1024;

// The command's output is discarded; success means system returned exit status 0.
bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The phrase for the status line; any status not listed, such as 404, is sent as "Error".
std::string Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    default:
      return "Error";
  }
}

}  // namespace

// Reads the form as a query string and fully decodes the value: for "a=1&b=x%20y", name "b" gives
// "x y", and an absent name gives "".
std::string WebRequest::Field(const std::string& form, const std::string& name) {
  const QUrlQuery q(QString::fromStdString(form));
  return q.queryItemValue(QString::fromStdString(name), QUrl::FullyDecoded).toStdString();
}

// Uses the text after the first '?': "/p?x=1" gives Field("x=1", name), and a target with no '?'
// gives "".
std::string WebRequest::Query(const std::string& name) const {
  const size_t q = target.find('?');
  return q == std::string::npos ? std::string() : Field(target.substr(q + 1), name);
}

const TestCertificates* TestCertificates::Get() {
  // The lambda runs only on the first call; its result, including a failure, is cached in the
  // static, so later calls return the same pointer or null.
  static std::optional<TestCertificates> made = []() -> std::optional<TestCertificates> {
    // The process id in the folder name keeps test processes running side by side from sharing
    // files.
    const std::string dir = std::filesystem::temp_directory_path().string() + "/norvo-window-ca-" +
                            std::to_string(getpid());
    std::filesystem::create_directories(dir);
    // atexit takes a function without captures, so the folder name is kept in a static that the
    // cleanup lambda can reach.
    static std::string made_dir = dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made_dir, ignored);
    });
    TestCertificates c{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // First a self-signed CA allowed to sign certificates, then a key and signing request for the
    // server. Both keys are P-256 EC keys without a passphrase (-nodes), valid two days.
    if (!Run("openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + c.ca_file +
             " -days 2 -subj /CN=NorvoWindowTestCA -addext basicConstraints=critical,CA:TRUE "
             "-addext keyUsage=critical,keyCertSign,cRLSign") ||
        !Run("openssl req" + ec + " -keyout " + c.key_file + " -out " + dir +
             "/server.csr -subj /CN=127.0.0.1")) {
      return std::nullopt;
    }
    {
      std::FILE* ext = std::fopen((dir + "/ext.cnf").c_str(), "w");
      if (!ext) return std::nullopt;
      std::fputs(
          "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
          "extendedKeyUsage=serverAuth\n",
          ext);
      std::fclose(ext);
    }
    // Signs the server request with the CA, applying the extensions written above.
    if (!Run("openssl x509 -req -in " + dir + "/server.csr -CA " + c.ca_file + " -CAkey " + dir +
             "/ca.key -CAcreateserial -out " + c.cert_file + " -days 2 -extfile " + dir +
             "/ext.cnf")) {
      return std::nullopt;
    }
    return c;
  }();
  return made ? &*made : nullptr;
}

TestWebServer::TestWebServer(bool tls, Handler handler) : tls_(tls), handler_(std::move(handler)) {
  if (tls) {
    const TestCertificates* certs = TestCertificates::Get();
    // Returning before server_ exists leaves port_ at 0, so ok() reports the failure.
    if (certs == nullptr) return;
    QFile cert(QString::fromStdString(certs->cert_file));
    QFile key(QString::fromStdString(certs->key_file));
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
    // The key is read as EC to match the -newkey ec key made by Get.
    config.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
    auto ssl = std::make_unique<QSslServer>();
    ssl->setSslConfiguration(config);
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<QTcpServer>();
  }
  // One signal may stand for several connections, so the queue is drained until
  // nextPendingConnection returns null.
  QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* s = server_->nextPendingConnection()) OnSocket(s);
  });
  // Port 0 lets the system pick a free port; a failed listen leaves port_ at 0.
  if (server_->listen(QHostAddress::LocalHost, 0)) port_ = server_->serverPort();
}

TestWebServer::~TestWebServer() = default;

std::string TestWebServer::Base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void TestWebServer::OnSocket(QTcpSocket* socket) {
  // Parented to the server so the socket is deleted with it, and earlier through deleteLater when
  // the peer disconnects.
  socket->setParent(this);
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
    // peek leaves the bytes buffered, so each readyRead looks again at everything received until
    // the head and body are complete.
    QByteArray data = socket->peek(kMaxRequest);
    const qsizetype head_end = data.indexOf("\r\n\r\n");
    if (head_end < 0) return;
    WebRequest r;
    // Lines are split on '\n', and trimmed() drops the '\r' of each CRLF.
    const QList<QByteArray> lines = data.left(head_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0).toStdString();
    r.target = first.value(1).toStdString();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon < 0) continue;
      r.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
          lines[i].mid(colon + 1).trimmed().toStdString();
    }
    // A missing Content-Length reads as an empty string, which converts to 0, so a bodyless
    // request is complete once its head ends.
    const qsizetype length = QByteArray::fromStdString(r.headers["content-length"]).toLongLong();
    // For example, a head ending at offset 100 with Content-Length 20 needs 100 + 4 + 20 = 124
    // bytes before it is answered.
    if (data.size() < head_end + 4 + length) return;
    r.body = data.mid(head_end + 4, length).toStdString();
    // Consumes exactly the request that is answered.
    socket->read(head_end + 4 + length);
    const WebAnswer a = handler_(r);
    // Content-Length is the body's byte size, and a Location line is added only when the answer
    // sets one.
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + Reason(a.status) +
                      "\r\nContent-Type: " + a.content_type +
                      "\r\nContent-Length: " + std::to_string(a.body.size()) +
                      (a.location.empty() ? "" : "\r\nLocation: " + a.location) +
                      "\r\nConnection: close\r\n\r\n" + a.body;
    socket->write(out.data(), static_cast<qint64>(out.size()));
    socket->disconnectFromHost();
  });
}

// The handler captures this so that requests reach Serve with the provider's current settings.
TestProvider::TestProvider() : server_(true, [this](const WebRequest& r) { return Serve(r); }) {}

std::map<std::string, std::optional<std::string>> TestProvider::Environment() const {
  const std::string base = const_cast<TestProvider*>(this)->server_.Base();
  // Every endpoint URL shares the server's HTTPS base, and the CA file lets the hub trust its
  // certificate.
  return {{"NORVO_OAUTH_AUTH_URL", base + "/o/oauth2/auth"},
          {"NORVO_OAUTH_TOKEN_URL", base + "/oauth2/v3/token"},
          {"NORVO_OAUTH_USERINFO_URL", base + "/plus/v1/people/me?fields=emails,displayName,image"},
          {"NORVO_OAUTH_REVOKE_URL", base + "/o/oauth2/revoke"},
          {"NORVO_OAUTH_LOGOUT_URL", base + "/logout"},
          {"NORVO_WEB_CA_FILE", TestCertificates::Get()->ca_file}};
}

// Records the consent's code_challenge so the token request is checked against it. It then builds
// the redirect_uri carrying code_ and the given state, and sends one GET to it from a socket owned
// by the server.
bool TestProvider::ApproveInBrowser(const QUrl& consent) {
  if (consent.path() != QStringLiteral("/o/oauth2/auth")) return false;
  const QUrlQuery q(consent.query());
  const QString redirect = q.queryItemValue(QStringLiteral("redirect_uri"));
  challenge_ = q.queryItemValue(QStringLiteral("code_challenge")).toStdString();
  QUrl back(redirect);
  QUrlQuery answer;
  answer.addQueryItem(QStringLiteral("code"), QString::fromStdString(code_));
  answer.addQueryItem(QStringLiteral("state"), q.queryItemValue(QStringLiteral("state")));
  back.setQuery(answer);
  // The browser: one GET to the hub's loopback redirect, served while the dialog waits.
  auto* socket = new QTcpSocket(&server_);
  // The request is written only once connected, so it goes out when the event loop runs after this
  // method has returned.
  QObject::connect(socket, &QTcpSocket::connected, socket, [socket, back] {
    const QByteArray req = "GET " +
                           back.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toUtf8() +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    socket->write(req);
  });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(back.port()));
  return true;
}

WebAnswer TestProvider::Serve(const WebRequest& r) {
  const std::string path = r.Path();
  if (path == "/o/oauth2/auth") {
    WebAnswer a;
    a.content_type = "text/html";
    const std::string redirect = r.Query("redirect_uri");
    // A loopback redirect_uri gets a page with an Allow link back to it; any other value gets the
    // out-of-band page.
    if (redirect.rfind("http://127.0.0.1:", 0) == 0) {
      // The loopback flow: "Allow" sends the browser back to the hub with the code.
      challenge_ = r.Query("code_challenge");
      const QUrl back(
          QString::fromStdString(redirect + "?code=" + code_ + "&state=" + r.Query("state")));
      a.body = "<html><head><title>Consent</title></head><body><a href=\"" +
               back.toString(QUrl::FullyEncoded).toStdString() + "\">Allow</a></body></html>";
      return a;
    }
    // The out-of-band consent page: its title becomes the code once the user agrees.
    a.body =
        "<html><head><title>Consent</title></head><body><button onclick=\"document.title="
        "'Success code=" +
        code_ + "'\">Allow</button></body></html>";
    return a;
  }
  if (path == "/oauth2/v3/token" && r.method == "POST") {
    // Counted and recorded before the mode switch, so requests answered by a failure mode are
    // still seen by tests.
    ++token_requests;
    last_token_body = r.body;
    switch (token_mode) {
      case TokenMode::ErrorOnly:
        return {400, "application/json", "{\"error\":\"invalid_grant\"}", ""};
      case TokenMode::NotJson:
        return {200, "text/html", "<html>maintenance</html>", ""};
      case TokenMode::Huge:
        // The Huge mode returns an access token of 70 KiB.
        return {200, "application/json",
                "{\"access_token\":\"" + std::string(70 * 1024, 'a') + "\"}", ""};
      case TokenMode::Normal:
        break;
    }
    const std::string grant = WebRequest::Field(r.body, "grant_type");
    // The refresh branch accepts only "rt-1" and does no code or challenge check.
    if (grant == "refresh_token") {
      if (WebRequest::Field(r.body, "refresh_token") != "rt-1") {
        return {400, "application/json", "{\"error\":\"invalid_grant\"}", ""};
      }
      return {200, "application/json",
              "{\"access_token\":\"" + access_token +
                  "\",\"token_type\":\"Bearer\","
                  "\"expires_in\":3600}",
              ""};
    }
    const std::string verifier = WebRequest::Field(r.body, "code_verifier");
    // S256 check: SHA-256 of the verifier, in Base64url without padding, must equal the recorded
    // challenge. When no consent recorded a challenge, the check is skipped.
    const bool pkce_ok =
        challenge_.empty() ||
        QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .toStdString() == challenge_;
    if (grant != "authorization_code" || WebRequest::Field(r.body, "code") != code_ || !pkce_ok) {
      return {400, "application/json", "{\"error\":\"invalid_grant\"}", ""};
    }
    // The refresh token handed out here is the one the refresh branch accepts.
    return {200, "application/json",
            "{\"access_token\":\"" + access_token +
                "\",\"token_type\":\"Bearer\","
                "\"expires_in\":3600,\"refresh_token\":\"rt-1\"}",
            ""};
  }
  if (path == "/plus/v1/people/me") {
    // Only the exact "Bearer " header with the current access_token is accepted; anything else
    // gets 401.
    if (r.headers.count("authorization") == 0 ||
        r.headers.at("authorization") != "Bearer " + access_token) {
      return {401, "application/json", "{\"error\":\"unauthorized\"}", ""};
    }
    // Two emails are listed, and the one of type "account" carries email; the picture URL points
    // back to this server.
    return {200, "application/json",
            "{\"emails\":[{\"value\":\"other@localhost\",\"type\":\"home\"},{\"value\":\"" + email +
                "\",\"type\":\"account\"}],\"displayName\":\"Ann Example\","
                "\"image\":{\"url\":\"" +
                server_.Base() + "/picture.png\"}}",
            ""};
  }
  if (path == "/o/oauth2/revoke") {
    // With revoke_ok false the request fails and revoked is not counted.
    if (!revoke_ok) return {400, "application/json", "{\"error\":\"invalid_token\"}", ""};
    ++revoked;
    return {200, "application/json", "{}", ""};
  }
  if (path == "/picture.png") {
    // A 16x16 PNG is drawn afresh for each request.
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    picture.save(&buffer, "PNG");
    return {200, "image/png", png.toStdString(), ""};
  }
  return {404, "text/plain", "not found", ""};
}

}  // namespace window_test
