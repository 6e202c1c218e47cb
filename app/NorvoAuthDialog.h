// The account sign-in dialog. It hands back the provider's authorisation code in `authCode`
// (empty when the user closed it first).
//
// Two ways to obtain the code, chosen by the account configuration:
// - loopback (RFC 8252 with PKCE, RFC 7636): the dialog listens once on a random 127.0.0.1 port,
//   opens the consent page in the user's browser and takes the code from the browser's redirect
//   to that port; the code is then exchanged with `codeVerifier` and `redirectUri`.
// - out-of-band: the consent page shows "Success code=..." as its title; the user pastes that
//   title (or the code) into the dialog, which reads it as a page-title change.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <functional>

#include "client-core/NorvoAccountConfig.h"

namespace norvopc {

class NorvoAuthDialog : public QDialog {
  Q_OBJECT
 public:
  NorvoAuthDialog(const NorvoAccountConfig& config, std::function<void(const QUrl&)> open_url,
                  QWidget* parent = nullptr);

  // Opens the consent page (and, for the loopback flow, starts listening).
  void InitBrowserUrl();
  // A page title: one that starts with "Success code=" (any case) gives the code and ends the
  // dialog; others are ignored.
  void WebBrowser1_DocumentTitleChanged(const QString& title);

  QString authCode;
  QString redirectUri;   // the redirect the code was issued for
  QString codeVerifier;  // empty for the out-of-band flow
  QString consentUrl;    // the page opened in the browser

  QLabel* labelInfo;
  QLineEdit* textBoxCode;  // out-of-band flow only
  QPushButton* buttonOk;
  QPushButton* buttonOpenAgain;
  QPushButton* buttonCancel;

 private:
  void OnConnection();
  void Answer(QTcpSocket* socket, int status, const QString& body);

  NorvoAccountConfig config_;
  std::function<void(const QUrl&)> open_url_;
  QTcpServer server_;
  QString state_;
};

}  // namespace norvopc
