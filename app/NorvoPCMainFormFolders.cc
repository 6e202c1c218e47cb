// The shared folders: the list, the chooser, dropping folders, the rebuild and saving.
#include <QDir>
#include <QFileInfo>

#include "app/NorvoDialogs.h"
#include "app/NorvoPCMainForm.h"
#include "app/NorvoStrings.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBScannerThread.h"
#include "client-core/NorvoUserDataSave.h"
#include "messaging/base/logging.h"

namespace norvopc {

namespace {

// Keeps the shared-folder list widget and the global context's public folder locations in step,
// and runs the media library rebuild. Every add goes through AddFolder, and each removal updates
// both the list and the context. StartFileScanThread saves the user data first. It then runs the
// scanner thread behind a modal progress dialog and clears the rescan flag only after a successful
// scan. Listed checks the rows one by one and compares the item text exactly.
bool Listed(const QListWidget* list, const QString& path) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->text() == path) return true;
  }
  return false;
}

}  // namespace

// The list and the four folder buttons switch together, so while they are off no folder edit or
// scan can start from them.
void NorvoPCMainForm::SetFolderControlsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{listBoxShareFolders, buttonAddShareFolder,
                                                    buttonRemoveShareFolder, btnRemoveAllFolders,
                                                    btnScanFiles}) {
    w->setEnabled(enabled);
  }
}

void NorvoPCMainForm::AddFolder(const QString& path) {
  // Empty paths and paths already listed are dropped, so the list holds no duplicates.
  if (path.isEmpty() || Listed(listBoxShareFolders, path)) return;
  listBoxShareFolders->addItem(path);
  NorvoGlobalContext::AddPublicFolderLocation(path.toStdString());
}

void NorvoPCMainForm::OnAddShareFolder() {
  const QString chosen = env_.choose_folder(this);
  // Cleaning the path makes "/music/" and "/music" the same folder for the duplicate check.
  if (!chosen.isEmpty()) AddFolder(QDir::cleanPath(chosen));
}

int NorvoPCMainForm::AddDroppedPaths(const QStringList& paths) {
  int added = 0;
  for (const QString& raw : paths) {
    const QString path = QDir::cleanPath(raw);
    const QFileInfo info(path);
    // Missing paths, files and folders already listed are skipped and not counted. A folder
    // dropped twice in one drop counts once, because the first AddFolder lists it. For example,
    // dropping "/a/", "/a" and a song file returns 1.
    if (!info.exists() || !info.isDir() || Listed(listBoxShareFolders, path)) continue;
    AddFolder(path);
    ++added;
  }
  return added;
}

void NorvoPCMainForm::OnRemoveShareFolder() {
  // selectedItems() returns a copy, so removing rows inside the loop does not disturb it. takeItem
  // hands over ownership of the item, hence the delete.
  for (QListWidgetItem* item : listBoxShareFolders->selectedItems()) {
    NorvoGlobalContext::RemovePublicFolderLocation(item->text().toStdString());
    delete listBoxShareFolders->takeItem(listBoxShareFolders->row(item));
  }
}

void NorvoPCMainForm::OnRemoveAllFolders() {
  if (listBoxShareFolders->count() == 0) return;
  if (Box(NorvoBoxKind::YesNo, NorvoStrings::Get("String11_RemoveAllSharedFolders_Warning_Title"),
          NorvoStrings::Get("String10_RemoveAllSharedFolders_Warning")) != QMessageBox::Yes) {
    return;
  }
  // Taking row 0 until the list is empty avoids shifting indexes as rows leave.
  while (listBoxShareFolders->count() > 0) {
    QListWidgetItem* item = listBoxShareFolders->takeItem(0);
    NorvoGlobalContext::RemovePublicFolderLocation(item->text().toStdString());
    delete item;
  }
  NorvoGlobalContext::SetRescanNeeded(true);
}

bool NorvoPCMainForm::StartFileScanThread(bool isSigninStarted) {
  // A failed save stops the scan here, before any scanner exists.
  if (!PersistUserData()) return false;
  if (scanner_ && scanner_->IsRunning()) {
    LOG(LS_WARNING) << "StartFileScanThread - a rebuild is running already";
    return false;
  }
  // The progress dialog is made once and reused for every scan. Its label says whether the scan
  // comes before sign-in.
  if (progress_dialog_ == nullptr) progress_dialog_ = new NorvoProgressDialog(this);
  progress_dialog_->UpdateLableContent(isSigninStarted);
  scanner_ = std::make_unique<NorvoMediaDBScannerThread>();
  scanner_->SetProgressUI(progress_dialog_);
  if (!scanner_->Start()) {
    LOG(LS_ERROR) << "StartFileScanThread - the scanner thread did not start";
    return false;
  }
  // ExecModal returns when the dialog closes. Wait then joins the thread before its result is
  // read.
  ExecModal(progress_dialog_);
  scanner_->Wait();
  if (!scanner_->Succeeded()) {
    // The devices keep the library as it was; the rescan stays pending and sign-in waits for it.
    LOG(LS_ERROR) << "StartFileScanThread - the library could not be written";
    Box(NorvoBoxKind::Error, QStringLiteral("Scan failed"),
        QStringLiteral("Norvo Hub could not save the list of your music files. Please make sure "
                       "the disk is not full and your Norvo data folder can be written, then "
                       "scan again."));
    return false;
  }
  NorvoGlobalContext::SetRescanNeeded(false);
  LOG(LS_INFO) << "StartFileScanThread - rebuild done, songs: " << scanner_->SongCount();
  return true;
}

bool NorvoPCMainForm::PersistUserData() {
  std::string shown;
  const NorvoUserDataSaveResult r = NorvoUserDataSave::SaveUserData(
      textBoxHubName->text().toStdString(), NorvoGlobalContext::Instance(), &shown);
  // shown carries the hub name as it was saved, and the field takes it whatever the result is.
  textBoxHubName->setText(QString::fromStdString(shown));
  switch (r) {
    case NorvoUserDataSave_Ok:
      return true;
    // Of the listed results, only this one makes the save return false and so stops the scan.
    case NorvoUserDataSave_NoDocument:
      Box(NorvoBoxKind::Error, QStringLiteral("Memory Error"),
          QStringLiteral("Sorry, Norvo Hub cannot handle your current setting, please try to "
                         "reduce some of your shared folders then try scanning again."));
      return false;
    case NorvoUserDataSave_EncryptFailed:
    case NorvoUserDataSave_StoreFailed:
      // The settings stay in memory; the next save tries again.
      LOG(LS_ERROR) << "PersistUserData - the user data could not be stored: " << r;
      return true;
  }
  return false;
}

}  // namespace norvopc
