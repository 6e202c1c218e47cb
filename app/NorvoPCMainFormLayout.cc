// The window's controls: three pages, their groups and the tray icon with its menu.
#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "app/NorvoIcons.h"
#include "app/NorvoPCMainForm.h"
#include "app/NorvoStrings.h"

namespace norvopc {

namespace {

// Builds the widgets of the main window's three tab pages and its tray icon. Each widget is stored
// in the form member whose name matches its object name, and the rest of the form uses those
// members. The small helpers create a parented widget and set its object name, and Link wraps
// HTML-escaped text in an anchor. BuildTray has to run before SetTrayIcon, because SetTrayIcon
// sets the icon on notifyIcon1; it ends by showing the gray, signed-out logo. The user picture is
// 64 pixels square.
constexpr int kUserImgSide = 64;

// Each widget is parented when it is created, so Qt deletes it with its parent, and the object
// name lets findChild find it.
QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

QGroupBox* Group(QWidget* parent, const char* name, const QString& title) {
  auto* g = new QGroupBox(title, parent);
  g->setObjectName(QString::fromLatin1(name));
  return g;
}

// Escaping keeps characters such as & or < in the text literal inside the anchor. The "#" target
// only makes the text a link: with the label's default settings, a click emits linkActivated("#")
// and opens nothing.
QLabel* Link(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent);
  l->setObjectName(QString::fromLatin1(name));
  // Mouse and keyboard link access let the link be clicked and also reached with Tab.
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  return l;
}

// The user picture with its 3-pixel light-sky-blue border.
class UserPicture : public QLabel {
 public:
  explicit UserPicture(QWidget* parent) : QLabel(parent) {
    // The label is 70 by 70 pixels: the 64-pixel picture plus the 3-pixel border on each side.
    setFixedSize(kUserImgSide + 6, kUserImgSide + 6);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("border: 3px solid #87cefa; background: white;"));
  }
};

// A number box that only its arrows (and the arrow keys) change.
class ArrowsOnlySpinBox : public QSpinBox {
 public:
  // Typed digits are ignored because the text field is read-only, while stepping still changes the
  // value.
  explicit ArrowsOnlySpinBox(QWidget* parent) : QSpinBox(parent) { lineEdit()->setReadOnly(true); }
};

}  // namespace

void NorvoPCMainForm::BuildAccountPage() {
  auto* page = tabPageAccount;
  // From top to bottom: the account group, the hub group, the two help links and the event
  // message. The stretch below keeps them all at the top of the page.
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(10);

  groupBox_Account = Group(page, "groupBox_Account", QStringLiteral("Account Linking"));
  auto* account = new QHBoxLayout(groupBox_Account);
  account->setSpacing(12);
  pictureBox_UserImg = new UserPicture(groupBox_Account);
  pictureBox_UserImg->setObjectName(QStringLiteral("pictureBox_UserImg"));
  auto* names = new QVBoxLayout();
  names->setSpacing(2);
  label_DisplayName = new QLabel(QStringLiteral("My Music Hub"), groupBox_Account);
  label_DisplayName->setObjectName(QStringLiteral("label_DisplayName"));
  // The display name is bold at 1.2 times the default point size, so 9 pt becomes 10.8 pt.
  QFont big = label_DisplayName->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.2);
  label_DisplayName->setFont(big);
  label_AccountName = new QLabel(QStringLiteral("No associated account"), groupBox_Account);
  label_AccountName->setObjectName(QStringLiteral("label_AccountName"));
  // Making the account name selectable lets it be copied.
  label_AccountName->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The stretches above and below center the two names vertically beside the picture.
  names->addStretch();
  names->addWidget(label_DisplayName);
  names->addWidget(label_AccountName);
  names->addStretch();
  auto* link_buttons = new QVBoxLayout();
  button_LinkAccount =
      Button(groupBox_Account, "button_LinkAccount", QStringLiteral("Link Norvo Hub..."));
  button_PasswordAccount = Button(groupBox_Account, "button_PasswordAccount",
                                  QStringLiteral("Use a password account..."));
  link_buttons->addStretch();
  link_buttons->addWidget(button_LinkAccount);
  link_buttons->addWidget(button_PasswordAccount);
  link_buttons->addStretch();
  account->addWidget(pictureBox_UserImg);
  // Stretch factor 1 gives the names the spare width, so the picture and the buttons keep their
  // natural sizes.
  account->addLayout(names, 1);
  account->addLayout(link_buttons);

  groupBox_Hub = Group(page, "groupBox_Hub", QStringLiteral("Hub"));
  auto* hub = new QGridLayout(groupBox_Hub);
  hub->setHorizontalSpacing(10);
  hub->setVerticalSpacing(8);
  auto* name_label = new QLabel(QStringLiteral("Hub name:"), groupBox_Hub);
  textBoxHubName = new QLineEdit(groupBox_Hub);
  textBoxHubName->setObjectName(QStringLiteral("textBoxHubName"));
  name_label->setBuddy(textBoxHubName);
  buttonSignIn = Button(groupBox_Hub, "buttonSignIn", QStringLiteral("Sign In"));
  buttonSignIn->setIcon(NorvoIcons::Icon(QStringLiteral("ic_action_import.png")));
  buttonSignIn->setMinimumWidth(110);
  checkBoxAutoLoginAtAppStart = Check(groupBox_Hub, "checkBoxAutoLoginAtAppStart",
                                      QStringLiteral("Automatically sign in when Norvo starts"));
  checkBoxAutoLoginAtSysStart = Check(groupBox_Hub, "checkBoxAutoLoginAtSysStart",
                                      QStringLiteral("Start Norvo automatically when I log in"));
  // Row 0 holds the label, the name field and Sign In. Each check box spans all three columns of
  // its own row, and column 1 takes the spare width.
  hub->addWidget(name_label, 0, 0);
  hub->addWidget(textBoxHubName, 0, 1);
  hub->addWidget(buttonSignIn, 0, 2);
  hub->addWidget(checkBoxAutoLoginAtAppStart, 1, 0, 1, 3);
  hub->addWidget(checkBoxAutoLoginAtSysStart, 2, 0, 1, 3);
  hub->setColumnStretch(1, 1);

  auto* links = new QHBoxLayout();
  linkLabel1 = Link(page, "linkLabel1", QStringLiteral("Can't access your account?"));
  linkLabel2 = Link(page, "linkLabel2", QStringLiteral("Sign up for a Google Account"));
  links->addWidget(linkLabel1);
  links->addSpacing(16);
  links->addWidget(linkLabel2);
  links->addStretch();

  labelAppEventMsg = new QLabel(page);
  labelAppEventMsg->setObjectName(QStringLiteral("labelAppEventMsg"));
  labelAppEventMsg->setWordWrap(true);
  // Event messages show in dark red and wrap to the page width.
  labelAppEventMsg->setStyleSheet(QStringLiteral("color: #b71c1c;"));

  layout->addWidget(groupBox_Account);
  layout->addWidget(groupBox_Hub);
  layout->addLayout(links);
  layout->addWidget(labelAppEventMsg);
  layout->addStretch();
}

void NorvoPCMainForm::BuildSharingPage() {
  auto* layout = new QVBoxLayout(tabPageSetting);
  groupBoxSharedFolders =
      Group(tabPageSetting, "groupBoxSharedFolders", QStringLiteral("Public folder list"));
  auto* inner = new QHBoxLayout(groupBoxSharedFolders);
  listBoxShareFolders = new QListWidget(groupBoxSharedFolders);
  listBoxShareFolders->setObjectName(QStringLiteral("listBoxShareFolders"));
  // Extended selection lets several folders be removed at once.
  listBoxShareFolders->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listBoxShareFolders->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // With no eliding, long paths show in full and the horizontal scroll bar appears instead.
  listBoxShareFolders->setTextElideMode(Qt::ElideNone);
  listBoxShareFolders->setSpacing(2);
  // Drops are enabled on both the list and its viewport, and the form filters the events of both.
  // This is needed because an item view receives its drag and drop events on the viewport.
  listBoxShareFolders->setAcceptDrops(true);
  listBoxShareFolders->viewport()->setAcceptDrops(true);
  listBoxShareFolders->setDragDropMode(QAbstractItemView::DropOnly);
  listBoxShareFolders->setToolTip(QStringLiteral("Drop your music folders here"));
  listBoxShareFolders->viewport()->installEventFilter(this);
  listBoxShareFolders->installEventFilter(this);
  auto* buttons = new QVBoxLayout();
  buttonAddShareFolder = Button(groupBoxSharedFolders, "buttonAddShareFolder", "Add");
  buttonRemoveShareFolder = Button(groupBoxSharedFolders, "buttonRemoveShareFolder", "Remove");
  btnRemoveAllFolders = Button(groupBoxSharedFolders, "btnRemoveAllFolders", "Remove all");
  btnScanFiles = Button(groupBoxSharedFolders, "btnScanFiles", "Scan");
  // All four buttons share a 96-pixel minimum width so the column lines up, and the stretch keeps
  // them at the top.
  for (QPushButton* b :
       {buttonAddShareFolder, buttonRemoveShareFolder, btnRemoveAllFolders, btnScanFiles}) {
    b->setMinimumWidth(96);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  inner->addWidget(listBoxShareFolders, 1);
  inner->addLayout(buttons);
  layout->addWidget(groupBoxSharedFolders);
}

void NorvoPCMainForm::BuildAdvancedPage() {
  auto* layout = new QVBoxLayout(tabPageAdvanced);
  layout->setSpacing(10);
  groupBoxHubAccess = Group(tabPageAdvanced, "groupBoxHubAccess", QStringLiteral("Hub Access"));
  auto* access = new QVBoxLayout(groupBoxHubAccess);
  checkBoxAllowFriendAccess = Check(groupBoxHubAccess, "checkBoxAllowFriendAccess",
                                    QStringLiteral("Allow my friends to access my hub"));
  access->addWidget(checkBoxAllowFriendAccess);

  groupBoxConcurrentStreaming =
      Group(tabPageAdvanced, "groupBoxConcurrentStreaming", QStringLiteral("Concurrent Streaming"));
  auto* streaming = new QHBoxLayout(groupBoxConcurrentStreaming);
  auto* max_label = new QLabel(QStringLiteral("Maximum concurrent streaming clients:"),
                               groupBoxConcurrentStreaming);
  // The number of clients ranges from 1 to 5, starts at 1 and cannot be typed in.
  numericMaxConcurrentStreaming = new ArrowsOnlySpinBox(groupBoxConcurrentStreaming);
  numericMaxConcurrentStreaming->setObjectName(QStringLiteral("numericMaxConcurrentStreaming"));
  numericMaxConcurrentStreaming->setRange(1, 5);
  numericMaxConcurrentStreaming->setValue(1);
  max_label->setBuddy(numericMaxConcurrentStreaming);
  streaming->addWidget(max_label);
  streaming->addWidget(numericMaxConcurrentStreaming);
  streaming->addStretch();

  groupBox1 = Group(tabPageAdvanced, "groupBox1", QStringLiteral("Streaming Devices"));
  auto* devices = new QVBoxLayout(groupBox1);
  listViewStreamingDevices = new QTreeWidget(groupBox1);
  listViewStreamingDevices->setObjectName(QStringLiteral("listViewStreamingDevices"));
  // Without root decoration the rows form a flat table with no expand arrows.
  listViewStreamingDevices->setRootIsDecorated(false);
  listViewStreamingDevices->setSelectionMode(QAbstractItemView::SingleSelection);
  listViewStreamingDevices->setHeaderLabels(
      {QStringLiteral("User Name"), QStringLiteral("Device"), QStringLiteral("File Name")});
  listViewStreamingDevices->setColumnWidth(0, 140);
  listViewStreamingDevices->setColumnWidth(1, 150);
  // The file name takes the rest of the row (500 px and more in a wide window), and a long path
  // gives up its middle, not the song's name at its end (the whole path is the row's tooltip).
  listViewStreamingDevices->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  listViewStreamingDevices->setTextElideMode(Qt::ElideMiddle);
  // With no horizontal scroll bar, the stretched last column absorbs width changes and long paths
  // are shortened in the middle.
  listViewStreamingDevices->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listViewStreamingDevices->setIconSize(QSize(24, 24));
  devices->addWidget(listViewStreamingDevices);

  layout->addWidget(groupBoxHubAccess);
  layout->addWidget(groupBoxConcurrentStreaming);
  // Stretch factor 1 gives the device list all the spare height.
  layout->addWidget(groupBox1, 1);
}

void NorvoPCMainForm::BuildTray() {
  notifyIcon1 = new QSystemTrayIcon(this);
  notifyIcon1->setObjectName(QStringLiteral("notifyIcon1"));
  notifyIcon1->setToolTip(QStringLiteral("Norvo Music Hub"));
  // The menu is parented to the form, which owns it; the tray icon only shows it.
  contextMenuStrip1 = new QMenu(this);
  contextMenuStrip1->setObjectName(QStringLiteral("contextMenuStrip1"));
  menuItemSettings = contextMenuStrip1->addAction(QStringLiteral("Settings..."));
  menuItemSettings->setObjectName(QStringLiteral("menuItemSettings"));
  menuItemUpdate = contextMenuStrip1->addAction(QStringLiteral("Check for New Version"));
  menuItemUpdate->setObjectName(QStringLiteral("menuItemUpdate"));
  menuItemAboutNorvoHub = contextMenuStrip1->addAction(QStringLiteral("About Norvo Hub..."));
  menuItemAboutNorvoHub->setObjectName(QStringLiteral("menuItemAboutNorvoHub"));
  menuItemExit = contextMenuStrip1->addAction(QStringLiteral("Exit"));
  menuItemExit->setObjectName(QStringLiteral("menuItemExit"));
  notifyIcon1->setContextMenu(contextMenuStrip1);
  // The tray starts with the gray, signed-out logo.
  SetTrayIcon(false);
}

void NorvoPCMainForm::SetTrayIcon(bool signed_in) {
  // The icon names come from the string table, where both keys map to themselves.
  notifyIcon1->setIcon(
      NorvoIcons::Icon(NorvoStrings::Get(signed_in ? "applogo_blue" : "applogo_gray")));
}

}  // namespace norvopc
