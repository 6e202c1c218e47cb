// The receiving side of a file-share session: accept the offer, open a channel per request and
// fetch every item of the manifest in turn into the local folder. Nothing a peer names may land
// outside that folder: item names are plain names, and folders arrive as tar archives whose
// unsafe entries TarStream refuses.
#include <memory>

#include "messaging/base/fileutils.h"
#include "messaging/base/logging.h"
#include "messaging/base/thread.h"
#include "messaging/http/tarstream.h"
#include "messaging/p2p/pseudotcpchannel.h"
#include "messaging/xmpp/constants.h"
#include "streaming/NorvoMediaStreamSession.h"

namespace cricket {

namespace {
// Message id DisposeLater posts to this session's own handler. A returned channel is closed at
// once but sits in to_dispose_ until that message comes up on a later turn of the queue.
enum { MSG_DISPOSE = 1 };

// "dl" becomes "dl/", and "dl/" stays as it is. An empty folder stays empty, so the item name
// alone becomes a path relative to the working directory.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}
}  // namespace

void NorvoMediaStreamSession::AcceptShare(const std::string& target,
                                          const std::string& second_target) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  // Only the receiving side, while its Jingle session is still there, may accept.
  if (!session_ || is_sender_) return;
  if (state_ == FS_TRANSFER || IsCompletionState(state_)) {
    // Accepted already (a preview that arrives after the acceptance asks again): once is enough.
    LOG(LS_INFO) << "NorvoMediaStreamSession::AcceptShare - already accepted: " << session_id_;
    return;
  }
  // The audio figures are cleared so that ones left from the offer do not survive. NextDownload
  // sets them again only for a music item handed to the sink.
  sample_rate_ = bit_rate_ = channel_count_ = duration_ = 0;
  target_ = target;
  second_target_ = second_target;
  // An empty target keeps the folder set earlier.
  if (!target.empty()) local_folder_ = target;
  session_->SendTransportAccept();
  CreateHttpServer();
  auto content = std::make_unique<FileShareContent>();
  content->description.manifest = manifest_;
  content->description.supports_http = true;
  session_->Accept(std::move(content));
  // NextDownload does nothing unless the state is FS_TRANSFER and an HTTP client exists, so the
  // state changes first. close is false, so the transfer stays open.
  if (state_ != FS_TRANSFER && !IsCompletionState(state_)) SetState(FS_TRANSFER, false);
  NextDownload();
}

talk_base::StreamInterface* NorvoMediaStreamSession::RequestConnectedStream(const std::string&,
                                                                            int* error) {
  if (!session_) {
    if (error) *error = -1;
    return nullptr;
  }
  // Each request gets a fresh name such as "private-1", then "private-2", and so on. The counter
  // never goes back, so a name is not used twice in a session. The remote argument plays no part.
  const std::string name = "private-" + std::to_string(next_channel_++);
  talk_base::StreamInterface* stream = OpenPrivateChannel(name);
  if (!stream && error) *error = -1;
  return stream;
}

talk_base::StreamInterface* NorvoMediaStreamSession::OpenPrivateChannel(const std::string& name) {
  std::vector<std::unique_ptr<buzz::XmlElement>> info;
  info.push_back(std::make_unique<buzz::XmlElement>(buzz::QName(NS_GOOGLE_SHARE, "channel")));
  info.back()->SetAttr(buzz::QN_NAME, name);
  // The "channel" info goes out before the local channel is made, so the offering side opens the
  // same name and hands it to its HTTP server.
  session_->SendInfoMessage(std::move(info));
  std::unique_ptr<PseudoTcpChannel> channel = session_->CreateChannel(name);
  if (!channel) return nullptr;
  // channels_ owns the channel, and the raw pointer returned stays valid until
  // ReturnConnectedStream passes it back.
  channels_.push_back(std::move(channel));
  return channels_.back().get();
}

void NorvoMediaStreamSession::ReturnConnectedStream(talk_base::StreamInterface* stream) {
  DisposeLater(stream);
}

void NorvoMediaStreamSession::DisposeLater(talk_base::StreamInterface* stream) {
  // A stream this session did not open is not found and is ignored. After erase the iterator is
  // invalid, so the loop returns at once.
  for (auto it = channels_.begin(); it != channels_.end(); ++it) {
    if (it->get() != stream) continue;
    (*it)->Close();
    to_dispose_.push_back(std::move(*it));
    channels_.erase(it);
    talk_base::Thread::Current()->Post(this, MSG_DISPOSE);
    return;
  }
}

bool NorvoMediaStreamSession::StartPreviewDownload() {
  // The preview is tried at most once per session, and only before the first item. preview_tried_
  // is set even when the attempt fails.
  if (!fetch_preview_ || preview_tried_ || preview_path_.empty() || item_index_ != 0 ||
      manifest_.empty()) {
    return false;
  }
  preview_tried_ = true;
  const FileShareManifest::Item& item = manifest_.item(0);
  if ((item.type != FileShareManifest::T_IMAGE && item.type != FileShareManifest::T_MUSIC) ||
      item.width <= 0 || item.height <= 0) {
    return false;  // the offering side has no picture for this item
  }
  const std::string folder = WithSlash(local_folder_);
  temp_path_ = talk_base::Filesystem::TempFilename(folder, "norvo-preview");
  auto file = std::make_unique<talk_base::FileStream>();
  if (temp_path_.empty() || !file->Open(temp_path_, "wb")) {
    LOG(LS_ERROR) << "NorvoMediaStreamSession::NextDownload - cannot write a preview in " << folder;
    return false;
  }
  fetching_preview_ = true;
  download_path_ = temp_path_;
  // For an item "cat.jpg" sized 640 by 480 this asks for preview_path_ +
  // "cat.jpg?width=640&height=480". The name is URL-encoded.
  http_client_->request().path = preview_path_ + talk_base::UrlEncode(item.name) +
                                 "?width=" + std::to_string(item.width) +
                                 "&height=" + std::to_string(item.height);
  http_client_->response().document = std::move(file);
  http_client_->set_server(peer_jid_);
  http_client_->start();
  return true;
}

void NorvoMediaStreamSession::NextDownload() {
  if (state_ != FS_TRANSFER || !http_client_) return;
  if (StartPreviewDownload()) return;
  while (item_index_ < manifest_.size()) {
    const FileShareManifest::Item& item = manifest_.item(item_index_);
    // A song handed to the music sink is never stored under its name, which may hold "/".
    const bool to_sink = item.type == FileShareManifest::T_MUSIC && music_sink_;
    // Skipped items push an empty entry, so stored_[i] always matches manifest item i.
    if (item.type < FileShareManifest::T_FILE || item.type > FileShareManifest::T_MUSIC ||
        (!to_sink && !IsPlainItemName(item.name))) {
      // The description parser drops such names; an item that got here anyway is skipped.
      LOG(LS_WARNING) << "NorvoMediaStreamSession::NextDownload - item skipped: " << item.name;
      stored_.emplace_back();
      ++item_index_;
      continue;
    }
    const std::string folder = WithSlash(local_folder_);
    download_path_ = folder + item.name;
    std::unique_ptr<talk_base::StreamInterface> sink;
    // A folder arrives as a tar stream that extracts into a fresh folder named after the item.
    // Failing to create the folder or open the archive ends the whole share.
    if (item.type == FileShareManifest::T_FOLDER) {
      temp_path_.clear();
      auto tar = std::make_unique<talk_base::TarStream>();
      if (!talk_base::Filesystem::CreateFolder(download_path_) ||
          !tar->Open(download_path_, false)) {
        SetState(FS_FAILURE, true);
        return;
      }
      tar->SignalNextEntry.connect(this, &NorvoMediaStreamSession::OnTarEntry);
      sink = std::move(tar);
    } else if (to_sink) {
      sample_rate_ = item.samplerate;
      bit_rate_ = item.bitrate;
      channel_count_ = item.channels;
      duration_ = item.duration;
      temp_path_.clear();
      // The sink, not this session, decides where the song goes, so no temp file is used and
      // nothing is moved afterwards.
      sink = music_sink_(session_id_, item);
      if (!sink) {
        SetState(FS_FAILURE, true);
        return;
      }
    } else {
      // Plain files go to a temp name in the same folder and are moved to their real name only
      // when the fetch succeeds. A partial download never carries the item's name.
      temp_path_ = talk_base::Filesystem::TempFilename(folder, "norvo-part");
      auto file = std::make_unique<talk_base::FileStream>();
      if (temp_path_.empty() || !file->Open(temp_path_, "wb")) {
        LOG(LS_ERROR) << "NorvoMediaStreamSession::NextDownload - cannot write in " << folder;
        SetState(FS_FAILURE, true);
        return;
      }
      sink = std::move(file);
    }
    // The counter wraps every kind of sink so that OnBytesCounted sees progress; counter_ points
    // into the document the client now owns.
    auto counter = std::make_unique<talk_base::StreamCounter>(std::move(sink));
    counter->SignalUpdateByteCount.connect(this, &NorvoMediaStreamSession::OnBytesCounted);
    counter_ = counter.get();
    http_client_->request().path = source_path_ + talk_base::UrlEncode(item.name);
    http_client_->response().document = std::move(counter);
    http_client_->set_server(peer_jid_);
    http_client_->start();
    return;
  }
  // All items are done or skipped: the peer is told with a "complete" info, and the share closes
  // as complete unless it already ended.
  std::vector<std::unique_ptr<buzz::XmlElement>> info;
  info.push_back(std::make_unique<buzz::XmlElement>(buzz::QName(NS_GOOGLE_SHARE, "complete")));
  if (session_) session_->SendInfoMessage(std::move(info));
  if (!IsCompletionState(state_)) SetState(FS_COMPLETE, true);
}

void NorvoMediaStreamSession::OnHttpClientComplete(talk_base::HttpClient* client, int error) {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (client != http_client_.get()) {
    LOG(LS_ERROR) << "NorvoMediaStreamSession::OnHttpClientComplete - http != http_client_";
    return;
  }
  if (!session_) {
    LOG(LS_ERROR) << "NorvoMediaStreamSession::OnHttpClientComplete - session_ is null, abort!";
    return;
  }
  // The document is taken from the client and closed before the status is judged. A tar archive
  // only extracts on Close, so a broken archive shows up as tar_failed even when the HTTP status
  // was OK.
  talk_base::HttpDocument document = std::move(client->response().document);
  counter_ = nullptr;
  bool tar_failed = false;
  if (document) {
    document->Close();  // a tar archive extracts here
    if (auto* counter = dynamic_cast<talk_base::StreamCounter*>(document.get())) {
      if (auto* tar = dynamic_cast<talk_base::TarStream*>(counter->inner())) {
        tar_failed = tar->failed();
      }
    }
  }
  document.reset();
  const int status = client->response().scode;
  if (fetching_preview_) {
    // A preview that cannot be had only means there is none; the item comes next all the same.
    fetching_preview_ = false;
    if (error == 0 && status == talk_base::HC_OK) {
      // StartPreviewDownload runs only at item index 0, so item 0 holds the picture's size.
      const FileShareManifest::Item& item = manifest_.item(0);
      SignalPreviewReceived(this, temp_path_, item.width, item.height);
    } else {
      LOG(LS_WARNING) << "NorvoMediaStreamSession::OnHttpClientComplete - no preview: error "
                      << error << ", status " << status;
      talk_base::Filesystem::DeleteFile(temp_path_);
    }
    temp_path_.clear();
    // Whether the preview arrived or not, the first item is fetched next; preview_tried_ keeps it
    // from being asked for again.
    NextDownload();
    return;
  }
  if (error == 0 && status == talk_base::HC_OK && !tar_failed) {
    if (!temp_path_.empty()) {
      // An existing file with the item's name is deleted first, then the temp file takes its
      // place. Folder and music items have no temp path and skip this.
      talk_base::Filesystem::DeleteFile(download_path_);
      if (!talk_base::Filesystem::MoveFile(temp_path_, download_path_)) {
        talk_base::Filesystem::DeleteFile(temp_path_);
        SetState(FS_FAILURE, true);
        return;
      }
    }
    stored_.push_back(download_path_);
    const int64_t size = manifest_.item(item_index_).size;
    // An item of unknown (negative) size still adds 1, so every stored item counts as progress.
    // For example, sizes 100 and -1 give 101.
    bytes_transferred_ += size < 0 ? 1 : size;
    ++item_index_;
    NextDownload();
    return;
  }
  LOG(LS_WARNING) << "NorvoMediaStreamSession::OnHttpClientComplete - error " << error
                  << ", status " << status;
  // On failure only the temp file is removed; a folder partly extracted from the archive stays
  // where it is.
  if (!temp_path_.empty()) talk_base::Filesystem::DeleteFile(temp_path_);
  SetState(FS_FAILURE, true);
}

}  // namespace cricket
