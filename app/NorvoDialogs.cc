/*
 * Implements the hub's small dialogs and the layout helpers they share. Each dialog here lays
 * itself out with BeginBannerDialog, a painted banner over a padded body of fixed size, and adds
 * its buttons with AddButtonRow. The progress dialog takes scanner callbacks from any thread and
 * runs each on its own thread through InvokeBlocking, waiting until the widgets are updated; it
 * refuses to close until OnFinish has run. The About and update dialogs hide when their buttons
 * are pressed and open links through an injected callback.
 */
#include "app/NorvoDialogs.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/NorvoIcons.h"
#include "app/NorvoStrings.h"
#include "client-core/NorvoWebAccount.h"
#include "messaging/base/logging.h"

namespace norvopc {

namespace {

// Target of the About dialog's website link.
constexpr char kMakerSite[] = "https://www.norvo.example/";

// A fixed-height label that paints the banner picture itself at its current size and pixel ratio,
// so the picture is redrawn sharp after a resize or on a scaled screen.
class Banner : public QLabel {
 public:
  Banner(QWidget* parent, int height) : QLabel(parent) {
    setFixedHeight(height);
    // At least four times as wide as it is tall: a height of 56 gives a minimum width of 224.
    setMinimumWidth(height * 4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(
        0, 0,
        NorvoIcons::Picture(QStringLiteral("banner"), width(), height(), devicePixelRatioF()));
  }
};

}  // namespace

// On the target's own thread the function runs at once; from another thread the call is queued and
// the caller blocks until it has run, so the target's thread must be serving events.
void InvokeBlocking(QObject* target, const std::function<void()>& fn) {
  if (QThread::currentThread() == target->thread()) {
    fn();
  } else {
    QMetaObject::invokeMethod(target, fn, Qt::BlockingQueuedConnection);
  }
}

QLabel* MakeBanner(QWidget* parent, int height) { return new Banner(parent, height); }

// The outer layout has no margins except 12 at the bottom, so the banner spans the full width,
// while the body gets 20 on each side. SetFixedSize makes the dialog exactly as large as its
// contents ask.
QVBoxLayout* BeginBannerDialog(QDialog* dialog, int banner_height, QLabel** banner) {
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 12);
  QLabel* band = MakeBanner(dialog, banner_height);
  // The banner pointer is handed out only when the caller asks for it.
  if (banner != nullptr) *banner = band;
  layout->addWidget(band);
  auto* body = new QVBoxLayout();
  body->setContentsMargins(20, 12, 20, 0);
  body->setSpacing(8);
  layout->addLayout(body);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  return body;
}

void AddButtonRow(QVBoxLayout* body, QPushButton* left, std::initializer_list<QPushButton*> right) {
  auto* buttons = new QHBoxLayout();
  if (left != nullptr) buttons->addWidget(left);
  // The stretch pushes the right-hand buttons to the right edge and leaves `left`, if given, alone
  // on the left.
  buttons->addStretch();
  for (QPushButton* b : right) buttons->addWidget(b);
  body->addSpacing(4);
  body->addLayout(buttons);
}

QLabel* BoldLabel(const QString& text, QWidget* parent, const char* name) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

// Without the close-button hint the frame offers no close box; closeEvent and keyPressEvent stop
// the other ways of ending it until finished_ is set.
NorvoProgressDialog::NorvoProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("NorvoProgressDialog"));
  setWindowTitle(QStringLiteral("Scanning..."));
  setModal(true);
  QVBoxLayout* body = BeginBannerDialog(this, 48, &pictureBox1);
  pictureBox1->setObjectName(QStringLiteral("pictureBox1"));
  labelMainMsg =
      BoldLabel(QStringLiteral("Norvo is scanning your media files, please be patient..."), this,
                "labelMainMsg");
  labelMainMsg->setWordWrap(true);
  progressBar1 = new QProgressBar(this);
  progressBar1->setObjectName(QStringLiteral("progressBar1"));
  // A range of 0 to 0 makes the bar show busy activity instead of a percentage.
  progressBar1->setRange(0, 0);  // marquee: activity, not a fraction
  progressBar1->setTextVisible(false);
  labelMessage1 = new QLabel(QStringLiteral("Scanning"), this);
  labelMessage1->setObjectName(QStringLiteral("labelMessage1"));
  labelMessage2 = new QLabel(QString(), this);
  labelMessage2->setObjectName(QStringLiteral("labelMessage2"));
  // Plain text, so a file path containing markup characters is shown as it is. The fixed 420 width
  // is what OnMessage elides against.
  labelMessage2->setTextFormat(Qt::PlainText);
  labelMessage2->setMinimumWidth(420);
  labelMessage2->setMaximumWidth(420);
  body->addWidget(labelMainMsg);
  body->addWidget(progressBar1);
  body->addWidget(labelMessage1);
  body->addWidget(labelMessage2);
}

// Resets the texts and finished_ so the same dialog can serve another scan; true picks the main
// text for a scan that runs before a sign-in.
void NorvoProgressDialog::UpdateLableContent(bool isSigninStarted) {
  setWindowTitle(NorvoStrings::Get("String8_Scanning"));
  labelMainMsg->setText(NorvoStrings::Get(isSigninStarted ? "String15_ScanDialogLable_BeforeSigin"
                                                          : "String10_ScanDialogLable"));
  labelMessage1->setText(NorvoStrings::Get("String8_Scanning"));
  labelMessage2->clear();
  finished_ = false;
}

void NorvoProgressDialog::OnMessage(int hint, const std::string& message) {
  // Converted before the hop, so the lambda owns a copy of the text rather than referring to the
  // caller's string while the caller waits.
  const QString text = QString::fromStdString(message);
  InvokeBlocking(this, [this, hint, text] {
    // Hints other than these two leave labelMessage1 as it is but still update the path line.
    if (hint == MSG_HINT_SCANNING) {
      labelMessage1->setText(NorvoStrings::Get("String8_Scanning"));
    } else if (hint == MSG_HINT_SCAN_DONE) {
      labelMessage1->setText(NorvoStrings::Get("String9_UpdatingDb"));
    }
    // A long path is elided in the middle so the dialog keeps its size.
    labelMessage2->setText(
        labelMessage2->fontMetrics().elidedText(text, Qt::ElideMiddle, labelMessage2->width()));
    // The tooltip keeps the full, unelided path.
    labelMessage2->setToolTip(text);
  });
}

void NorvoProgressDialog::OnFinish(int) {
  InvokeBlocking(this, [this] {
    // finished_ is set before hide, so closeEvent no longer refuses.
    finished_ = true;
    hide();
  });
}

// Any close request that arrives before OnFinish is ignored.
void NorvoProgressDialog::closeEvent(QCloseEvent* e) {
  // No close box: the dialog ends only with the rebuild.
  if (!finished_) e->ignore();
}

void NorvoProgressDialog::keyPressEvent(QKeyEvent* e) {
  // QDialog treats Escape as reject, which would end exec(); it is swallowed here and other keys
  // go on to QDialog.
  if (e->key() == Qt::Key_Escape) return;  // Esc must not end the modal display early
  QDialog::keyPressEvent(e);
}

NorvoAboutDialog::NorvoAboutDialog(std::function<void(const QUrl&)> open_url, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("NorvoAboutDialog"));
  setWindowTitle(QStringLiteral("About Norvo Hub..."));
  QVBoxLayout* body = BeginBannerDialog(this, 64);
  label1 = BoldLabel(QStringLiteral("Norvo Hub - Play your music on the go!"), this, "label1");
  labelVersionNumber = new QLabel(this);
  labelVersionNumber->setObjectName(QStringLiteral("labelVersionNumber"));
  // Built from fixed numbers: the product name followed by v1.0.4.
  labelVersionNumber->setText(QString::asprintf("%s v%d.%d.%d", "Norvo Music Hub", 1, 0, 4));
  labelRights = new QLabel(QStringLiteral("Copyright \u00a9 Norvo. All rights reserved."), this);
  linkLabelNorvoWebSite =
      new QLabel(QStringLiteral("<a href=\"%1\">Visit Norvo website</a>").arg(kMakerSite), this);
  linkLabelNorvoWebSite->setObjectName(QStringLiteral("linkLabelNorvoWebSite"));
  // QLabel does not open the link itself; linkActivated hands it to open_url.
  linkLabelNorvoWebSite->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                                 Qt::LinksAccessibleByKeyboard);
  connect(linkLabelNorvoWebSite, &QLabel::linkActivated, this,
          [open_url](const QString& link) { open_url(QUrl(link)); });
  buttonOk = new QPushButton(QStringLiteral("Close"), this);
  buttonOk->setObjectName(QStringLiteral("buttonOk"));
  buttonOk->setDefault(true);
  // Close only hides the dialog; it neither accepts nor rejects it.
  connect(buttonOk, &QPushButton::clicked, this, &QDialog::hide);
  body->addWidget(label1);
  body->addWidget(labelVersionNumber);
  body->addWidget(labelRights);
  body->addWidget(linkLabelNorvoWebSite);
  AddButtonRow(body, nullptr, {buttonOk});
}

NorvoUpdateDialog::NorvoUpdateDialog(std::function<void(const QUrl&)> open_url, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      open_url_(std::move(open_url)) {
  setObjectName(QStringLiteral("NorvoUpdateDialog"));
  setWindowTitle(QStringLiteral("Update is available now!"));
  QVBoxLayout* body = BeginBannerDialog(this, 56);
  label1 =
      BoldLabel(QStringLiteral("Norvo Hub - A newer version is available now!"), this, "label1");
  labelMsg = new QLabel(
      QStringLiteral("Update is available now, do you want to download the latest Norvo Hub?"),
      this);
  labelMsg->setObjectName(QStringLiteral("labelMsg"));
  labelMsg->setWordWrap(true);
  labelMsg->setMinimumWidth(380);
  buttonYes = new QPushButton(QStringLiteral("Yes"), this);
  buttonYes->setObjectName(QStringLiteral("buttonYes"));
  buttonYes->setDefault(true);
  buttonNo = new QPushButton(QStringLiteral("No, not now"), this);
  buttonNo->setObjectName(QStringLiteral("buttonNo"));
  connect(buttonYes, &QPushButton::clicked, this, [this] {
    LOG(LS_INFO) << "NorvoUpdateDialog::buttonYes_Click - " << updateUrl.toStdString();
    // With an empty updateUrl, Yes only hides the dialog; nothing is opened.
    if (!updateUrl.isEmpty()) open_url_(QUrl(updateUrl));
    hide();
  });
  connect(buttonNo, &QPushButton::clicked, this, &QDialog::hide);
  body->addWidget(label1);
  body->addWidget(labelMsg);
  AddButtonRow(body, nullptr, {buttonYes, buttonNo});
}

// Sets the message shown and the address Yes will open; latestVersion is left unchanged.
void NorvoUpdateDialog::UpdateLableContent(const QString& updateMsg, const QString& url) {
  labelMsg->setText(updateMsg);
  updateUrl = url;
}

}  // namespace norvopc
