/*
 * Drives an account sign-in: it opens a consent page through the injected open_url callback and
 * collects the authorisation code either from a browser redirect to a local TCP listener or from
 * text the user pastes. The constructor builds the widgets and wiring, then calls InitBrowserUrl,
 * which picks the flow from the account configuration and clears authCode. In the loopback flow
 * OnConnection reads each HTTP request head, checks its state value against state_, replies
 * through Answer and ends the dialog. In the other flow the OK button feeds the pasted text to
 * WebBrowser1_DocumentTitleChanged, which accepts once a non-empty code is found; redirectUri and
 * codeVerifier stay set afterwards for the code exchange.
 */
#include "app/NorvoAuthDialog.h"

#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "app/NorvoDialogs.h"
#include "messaging/base/logging.h"

namespace norvopc {

namespace {

// Upper bound on a request head from the browser; anything larger is answered with 431 instead of
// being buffered further.
constexpr qint64 kMaxRequestBytes = 16 * 1024;

// Returns `bytes` random bytes from the system generator as base64url without padding: 48 bytes
// give 64 characters, and 16 bytes give 22, since the last group is shortened.
QString RandomUrlSafe(int bytes) {
  QByteArray raw(bytes, '\0');
  for (char& c : raw) c = static_cast<char>(QRandomGenerator::system()->bounded(256));
  return QString::fromLatin1(
      raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

// The consent page is opened from the constructor itself, so the browser appears as soon as the
// dialog object exists.
NorvoAuthDialog::NorvoAuthDialog(const NorvoAccountConfig& config,
                                 std::function<void(const QUrl&)> open_url, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      config_(config),
      open_url_(std::move(open_url)) {
  setObjectName(QStringLiteral("NorvoAuthDialog"));
  setWindowTitle(QStringLiteral("Account Authorization"));
  QVBoxLayout* body = BeginBannerDialog(this, 56);
  labelInfo = new QLabel(this);
  labelInfo->setObjectName(QStringLiteral("labelInfo"));
  labelInfo->setWordWrap(true);
  labelInfo->setMinimumWidth(400);
  textBoxCode = new QLineEdit(this);
  textBoxCode->setObjectName(QStringLiteral("textBoxCode"));
  textBoxCode->setPlaceholderText(QStringLiteral("Success code=..."));
  buttonOk = new QPushButton(QStringLiteral("OK"), this);
  buttonOk->setObjectName(QStringLiteral("buttonOk"));
  buttonOpenAgain = new QPushButton(QStringLiteral("Open the page again"), this);
  buttonOpenAgain->setObjectName(QStringLiteral("buttonOpenAgain"));
  buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
  body->addWidget(labelInfo);
  body->addWidget(textBoxCode);
  AddButtonRow(body, buttonOpenAgain, {buttonOk, buttonCancel});

  connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Reopens the same consentUrl, so the verifier and state already sent still match.
  connect(buttonOpenAgain, &QPushButton::clicked, this, [this] { open_url_(QUrl(consentUrl)); });
  connect(buttonOk, &QPushButton::clicked, this, [this] {
    QString text = textBoxCode->text().trimmed();
    // A bare code is prefixed so it takes the same path as a page title: pasting abc gives Success
    // code=abc, and then the code abc.
    if (!text.startsWith(QStringLiteral("Success code="), Qt::CaseInsensitive)) {
      text = QStringLiteral("Success code=") + text;
    }
    WebBrowser1_DocumentTitleChanged(text);
  });
  // Connected once here; InitBrowserUrl may start the listener, and every accepted connection then
  // arrives through OnConnection.
  connect(&server_, &QTcpServer::newConnection, this, &NorvoAuthDialog::OnConnection);
  InitBrowserUrl();
}

void NorvoAuthDialog::InitBrowserUrl() {
  // Cleared first so a dialog that ends without a code leaves authCode empty.
  authCode.clear();
  if (config_.loopback_flow) {
    // Port 0 lets the system choose a free port; a server already listening is reused, so a second
    // call keeps the same port.
    if (!server_.isListening() && !server_.listen(QHostAddress::LocalHost, 0)) {
      LOG(LS_ERROR) << "NorvoAuthDialog::InitBrowserUrl - cannot listen on 127.0.0.1: "
                    << server_.errorString().toStdString();
    }
    redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort());
    // A new verifier and state are made on every call. The challenge put in the URL is the SHA-256
    // of the verifier in base64url without padding, and the verifier itself is kept for the
    // exchange.
    codeVerifier = RandomUrlSafe(48);
    const QString challenge = QString::fromLatin1(
        QCryptographicHash::hash(codeVerifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // OnConnection compares the returned state with state_ to tell this request's redirect from
    // any other request reaching the port.
    state_ = RandomUrlSafe(16);
    consentUrl = QString::fromStdString(config_.LoopbackConsentUrl(
        redirectUri.toStdString(), challenge.toStdString(), state_.toStdString()));
    labelInfo->setText(QStringLiteral(
        "Your web browser shows your account provider's sign-in page. Sign in there and allow "
        "Norvo Hub to use your account; this window closes by itself when you are done."));
    // The paste box and OK are hidden because the redirect ends the dialog.
    textBoxCode->hide();
    buttonOk->hide();
  } else {
    // Out-of-band: no verifier and no listener; the code comes back only through the paste box.
    redirectUri = QString::fromLatin1(kNorvoOobRedirect);
    codeVerifier.clear();
    consentUrl = QString::fromStdString(config_.OobConsentUrl());
    labelInfo->setText(QStringLiteral(
        "Your web browser shows your account provider's sign-in page. Sign in there and allow "
        "Norvo Hub to use your account, then copy the code the page shows (its title begins "
        "with \"Success code=\") into the box below."));
  }
  LOG(LS_INFO) << "NorvoAuthDialog::InitBrowserUrl - opening the consent page";
  open_url_(QUrl(consentUrl));
}

void NorvoAuthDialog::WebBrowser1_DocumentTitleChanged(const QString& title) {
  // Titles without the prefix do nothing, so unrelated title changes are harmless.
  if (!title.startsWith(QStringLiteral("Success code="), Qt::CaseInsensitive)) return;
  LOG(LS_INFO) << "NorvoAuthDialog::WebBrowser1_DocumentTitleChanged - Received response";
  // Everything after the first '=' is the code, trimmed: "Success code= xyz" gives xyz. A bare
  // prefix gives an empty code, and the dialog stays open. Only the code's length is logged.
  authCode = title.mid(title.indexOf(QLatin1Char('=')) + 1).trimmed();
  LOG(LS_INFO) << "NorvoAuthDialog::WebBrowser1_DocumentTitleChanged - Complete token "
                  "extracted, "
               << authCode.size() << " characters";
  if (!authCode.isEmpty()) accept();
}

void NorvoAuthDialog::OnConnection() {
  // Drains every pending connection; each socket deletes itself once it disconnects, and Answer is
  // what disconnects it.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      // peek leaves the bytes queued, so each later readyRead sees the whole request so far; one
      // byte over the limit is peeked to detect an oversize head.
      QByteArray request = socket->peek(kMaxRequestBytes + 1);
      if (request.size() > kMaxRequestBytes) {
        Answer(socket, 431, QStringLiteral("Request too large."));
        return;
      }
      // Until the blank line ending the head has arrived, keep waiting for more data.
      if (!request.contains("\r\n\r\n")) return;  // wait for the whole head
      socket->readAll();
      // The request line is split on spaces: "GET /?code=x&state=y HTTP/1.1" gives words[1] =
      // /?code=x&state=y, whose query is read below.
      const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
      if (words.size() < 2 || words[0] != "GET") {
        Answer(socket, 400, QStringLiteral("Bad request."));
        return;
      }
      const QUrlQuery query(QUrl(QString::fromLatin1(words[1])).query());
      const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
      const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
      const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
      if (state != state_ || (code.isEmpty() && error.isEmpty())) {
        // Not the provider's answer to this request (a stray page, another tab): keep waiting.
        Answer(socket, 400, QStringLiteral("This page was not expected by Norvo Hub."));
        return;
      }
      if (!error.isEmpty()) {
        Answer(socket, 200,
               QStringLiteral("Norvo Hub was not given access. You can close this page."));
        // Closing the server stops further connections; reject is queued so the reply is written
        // before the dialog ends.
        server_.close();
        LOG(LS_WARNING) << "NorvoAuthDialog - the provider refused: " << error.toStdString();
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
      }
      Answer(socket, 200,
             QStringLiteral("Norvo Hub is now linked to your account. You can close this page."));
      server_.close();
      // accept is likewise queued, so the success page goes out first.
      authCode = code.trimmed();
      LOG(LS_INFO) << "NorvoAuthDialog - authorisation code received on the loopback redirect";
      QTimer::singleShot(0, this, &QDialog::accept);
    });
  }
}

// Writes a complete HTML response with the text escaped, sized by Content-Length and marked
// Connection: close, then disconnects, which in turn deletes the socket.
void NorvoAuthDialog::Answer(QTcpSocket* socket, int status, const QString& text) {
  const QByteArray body =
      QStringLiteral(
          "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Norvo Hub</title>"
          "</head><body style=\"font-family:sans-serif;margin:3em\"><p>%1</p></body>"
          "</html>")
          .arg(text.toHtmlEscaped())
          .toUtf8();
  // Only 200 and 431 get their own reason phrase; every other status is labelled Bad Request.
  const char* reason = status == 200 ? "OK" : (status == 431 ? "Too Large" : "Bad Request");
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                    "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
  socket->write(head + body);
  socket->disconnectFromHost();
}

}  // namespace norvopc
