// "Use a password account...": the JID and password of an XMPP account on a service without
// OAuth, and optionally the server's host and port when the JID's domain does not lead there.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace norvopc {

class NorvoPasswordDialog : public QDialog {
  Q_OBJECT
 public:
  explicit NorvoPasswordDialog(QWidget* parent = nullptr);

  // "host" or "host:port", or empty when no host was given.
  QString ServerText() const;
  // Whether the entries can be used (a JID with a domain and a password).
  bool IsComplete() const;

  QLineEdit* textBoxJid;
  QLineEdit* textBoxPassword;
  QLineEdit* textBoxServer;
  QSpinBox* numericPort;
  QPushButton* buttonOk;
  QPushButton* buttonCancel;
};

}  // namespace norvopc
