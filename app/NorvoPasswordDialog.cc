/*
 * Builds the password-account dialog and decides when its entries can be used. The constructor
 * lays out the account, password, server and port fields. Whenever the account or password text
 * changes, it sets the OK button's enabled state to IsComplete(). OK accepts the dialog and Cancel
 * rejects it. ServerText joins the trimmed host with the port for the caller.
 */
#include "app/NorvoPasswordDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/NorvoDialogs.h"

namespace norvopc {

NorvoPasswordDialog::NorvoPasswordDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("NorvoPasswordDialog"));
  setWindowTitle(QStringLiteral("Password Account"));
  QVBoxLayout* body = BeginBannerDialog(this, 56);
  auto* intro = new QLabel(
      QStringLiteral("Sign in with the address and password of an XMPP account. Give the server "
                     "only when it differs from the address's domain."),
      this);
  intro->setWordWrap(true);
  intro->setMinimumWidth(380);
  auto* form = new QFormLayout();
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  textBoxJid = new QLineEdit(this);
  textBoxJid->setObjectName(QStringLiteral("textBoxJid"));
  textBoxJid->setPlaceholderText(QStringLiteral("name@example.org"));
  textBoxPassword = new QLineEdit(this);
  textBoxPassword->setObjectName(QStringLiteral("textBoxPassword"));
  textBoxPassword->setEchoMode(QLineEdit::Password);
  textBoxServer = new QLineEdit(this);
  textBoxServer->setObjectName(QStringLiteral("textBoxServer"));
  textBoxServer->setPlaceholderText(QStringLiteral("optional"));
  numericPort = new QSpinBox(this);
  numericPort->setObjectName(QStringLiteral("numericPort"));
  // The range covers every TCP port, and 5222 is the standard XMPP client port.
  numericPort->setRange(1, 65535);
  numericPort->setValue(5222);
  auto* server_row = new QHBoxLayout();
  server_row->addWidget(textBoxServer, 1);
  server_row->addWidget(new QLabel(QStringLiteral("Port:"), this));
  server_row->addWidget(numericPort);
  form->addRow(QStringLiteral("Account:"), textBoxJid);
  form->addRow(QStringLiteral("Password:"), textBoxPassword);
  form->addRow(QStringLiteral("Server:"), server_row);
  buttonOk = new QPushButton(QStringLiteral("OK"), this);
  buttonOk->setObjectName(QStringLiteral("buttonOk"));
  buttonOk->setDefault(true);
  // OK starts disabled, because both watched fields start empty and IsComplete() is false.
  buttonOk->setEnabled(false);
  buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
  body->addWidget(intro);
  body->addSpacing(6);
  body->addLayout(form);
  AddButtonRow(body, nullptr, {buttonOk, buttonCancel});
  // The server and port fields are not watched, because IsComplete() does not look at them.
  auto update = [this] { buttonOk->setEnabled(IsComplete()); };
  connect(textBoxJid, &QLineEdit::textChanged, this, update);
  connect(textBoxPassword, &QLineEdit::textChanged, this, update);
  connect(buttonOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString NorvoPasswordDialog::ServerText() const {
  const QString host = textBoxServer->text().trimmed();
  // A blank or all-space host gives an empty result whatever the port. Otherwise the port is
  // always appended, so " chat.example.org " with 5222 gives "chat.example.org:5222".
  if (host.isEmpty()) return QString();
  return host + QLatin1Char(':') + QString::number(numericPort->value());
}

bool NorvoPasswordDialog::IsComplete() const {
  const QString jid = textBoxJid->text().trimmed();
  const qsizetype at = jid.indexOf(QLatin1Char('@'));
  // The '@' needs text on both sides: "a@b" passes (at 1, size 3), while "a@" and "@b" fail. The
  // JID is trimmed first, so only inner spaces reject it. The password is not trimmed, so a single
  // space counts as a password.
  return at > 0 && at + 1 < jid.size() && !textBoxPassword->text().isEmpty() &&
         !jid.contains(QLatin1Char(' '));
}

}  // namespace norvopc
