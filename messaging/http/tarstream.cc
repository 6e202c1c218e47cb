/*
 * Produces a tar of a folder on demand, and extracts a received tar into a folder, both through
 * libarchive. Open picks the direction. For reading, it lists and sorts the folder's entries and
 * starts an archive writer whose output lands in out_. Read then drains out_ and calls FillOutput,
 * which advances one step at a time: through the current file, then the next listed entry, then
 * the closing blocks. For writing, Write only spools bytes to a temporary file, and Close runs
 * Extract, which reads that file back as a tar and writes each accepted entry under the folder.
 */
#include "messaging/http/tarstream.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "messaging/base/logging.h"

namespace talk_base {

namespace {

namespace fs = std::filesystem;

// Bytes read from a file in each step of FillOutput, into a buffer on its stack.
constexpr size_t kChunk = 64 * 1024;

// libarchive's output goes into the stream's buffer.
la_ssize_t AppendOutput(archive* /*a*/, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  // The full size is reported as written, so libarchive never sees a short write.
  return static_cast<la_ssize_t>(size);
}

struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

void TarStream::ArchiveCloser::operator()(archive* a) const {
  archive_write_free(a);  // closes first when still open
}

TarStream::TarStream() = default;

TarStream::~TarStream() { Close(); }

bool TarStream::Open(const std::string& folder, bool read) {
  // Reopening ends the previous use first; in writing mode that extracts whatever was spooled.
  Close();
  folder_ = folder;
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  reading_ = read;
  failed_ = false;
  extracted_.clear();
  std::error_code ec;
  if (read) {
    if (!fs::is_directory(folder_, ec)) {
      LOG(LS_WARNING) << "TarStream::Open - not a folder: " << folder_;
      return false;
    }
    entries_.clear();
    // Links are neither followed nor sent; only files and folders go into the tar.
    for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      // symlink_status describes a link itself, so a link is neither a regular file nor a
      // directory here and is skipped. By default the iterator does not descend into linked
      // folders either.
      const fs::file_status st = it->symlink_status(ec);
      if (ec) break;
      const bool is_dir = fs::is_directory(st);
      if (!is_dir && !fs::is_regular_file(st)) continue;
      entries_.push_back({it->path().lexically_relative(folder_).generic_string(), is_dir});
    }
    if (ec) {
      LOG(LS_WARNING) << "TarStream::Open - cannot list " << folder_ << ": " << ec.message();
      return false;
    }
    // A folder's name is a prefix of its contents' names, so sorting puts "docs" before
    // "docs/a.txt".
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    next_entry_ = 0;
    finished_ = false;
    out_.clear();
    out_pos_ = 0;
    writer_.reset(archive_write_new());
    // With a block size of 0, libarchive hands output to AppendOutput without holding it back to
    // fill fixed-size blocks.
    if (!writer_ || archive_write_set_format_pax_restricted(writer_.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(writer_.get(), 0) != ARCHIVE_OK ||
        // Names go out as their bytes (UTF-8 on this system), whatever the process's locale.
        archive_write_set_options(writer_.get(), "hdrcharset=BINARY") != ARCHIVE_OK ||
        archive_write_open(writer_.get(), &out_, nullptr, AppendOutput, nullptr) != ARCHIVE_OK) {
      LOG(LS_ERROR) << "TarStream::Open - cannot start the archive";
      // The half-built writer is freed and open_ stays false, so Read answers EBADF.
      writer_.reset();
      return false;
    }
  } else {
    // The result of create_directories is not used; the check below decides, so a folder that
    // already exists is accepted.
    fs::create_directories(folder_, ec);
    if (!fs::is_directory(folder_, ec)) {
      LOG(LS_WARNING) << "TarStream::Open - cannot create " << folder_;
      return false;
    }
    // The spooled tar has no name and disappears when Close closes it.
    spool_ = std::tmpfile();
    if (spool_ == nullptr) {
      LOG_ERRNO(LS_ERROR) << "TarStream::Open - no temporary file";
      return false;
    }
  }
  open_ = true;
  return true;
}

StreamState TarStream::GetState() const { return open_ ? SS_OPEN : SS_CLOSED; }

StreamResult TarStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  if (!open_ || !reading_) {
    if (error != nullptr) *error = EBADF;
    return SR_ERROR;
  }
  // Once the archive is closed, FillOutput can return true with nothing buffered. The next call
  // then reports the end: SR_EOS, or SR_ERROR with EIO if any step failed.
  while (out_pos_ >= out_.size()) {
    if (!FillOutput()) {
      if (!failed_) return SR_EOS;
      if (error != nullptr) *error = EIO;
      return SR_ERROR;
    }
  }
  const size_t n = std::min(buffer_len, out_.size() - out_pos_);
  std::memcpy(buffer, out_.data() + out_pos_, n);
  out_pos_ += n;
  if (read != nullptr) *read = n;
  return SR_SUCCESS;
}

bool TarStream::FillOutput() {
  // Each call starts a fresh buffer and keeps stepping until libarchive has emitted bytes or
  // nothing is left to do.
  out_.clear();
  out_pos_ = 0;
  char buffer[kChunk];
  while (out_.empty()) {
    if (finished_ || failed_) return false;
    if (current_ != nullptr) {
      // A result of 0 is taken as the end of the file, whether it came from end-of-file or a read
      // error, and the entry is finished.
      const size_t n = std::fread(buffer, 1, sizeof(buffer), current_);
      if (n > 0) {
        // A file that grew since it was listed is cut to the size in its header.
        if (archive_write_data(writer_.get(), buffer, n) < 0) failed_ = true;
        continue;
      }
      std::fclose(current_);
      current_ = nullptr;
      if (archive_write_finish_entry(writer_.get()) != ARCHIVE_OK) failed_ = true;
      continue;
    }
    if (next_entry_ < entries_.size()) {
      const Entry& e = entries_[next_entry_++];
      const std::string path = folder_ + "/" + e.name;
      struct stat st;
      // The folder may have changed since Open listed it. An entry that vanished or changed type
      // is left out, and the stream does not fail.
      if (lstat(path.c_str(), &st) != 0 ||
          (e.is_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
        LOG(LS_WARNING) << "TarStream - left out, changed since listed: " << path;
        continue;
      }
      FILE* file = nullptr;
      if (!e.is_dir && (file = std::fopen(path.c_str(), "rb")) == nullptr) {
        LOG_ERRNO(LS_WARNING) << "TarStream - left out, cannot read: " << path;
        continue;
      }
      std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
      archive_entry_set_pathname(entry.get(), e.name.c_str());
      archive_entry_set_filetype(entry.get(), e.is_dir ? AE_IFDIR : AE_IFREG);
      // Permissions are fixed at 0755 for folders and 0644 for files. Size and modification time
      // come from the lstat just done.
      archive_entry_set_perm(entry.get(), e.is_dir ? 0755 : 0644);
      archive_entry_set_size(entry.get(), e.is_dir ? 0 : st.st_size);
      archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
      // Warnings are tolerated; anything worse ends the stream with failed_ set.
      if (archive_write_header(writer_.get(), entry.get()) < ARCHIVE_WARN) {
        LOG(LS_ERROR) << "TarStream - " << archive_error_string(writer_.get());
        if (file != nullptr) std::fclose(file);
        failed_ = true;
        return false;
      }
      SignalNextEntry(e.name);
      if (file != nullptr) {
        current_ = file;
      } else if (archive_write_finish_entry(writer_.get()) != ARCHIVE_OK) {
        failed_ = true;
      }
      continue;
    }
    // The end-of-archive blocks.
    if (archive_write_close(writer_.get()) != ARCHIVE_OK) failed_ = true;
    finished_ = true;
  }
  return true;
}

StreamResult TarStream::Write(const void* data, size_t data_len, size_t* written, int* error) {
  if (!open_ || reading_ || spool_ == nullptr) {
    if (error != nullptr) *error = EBADF;
    return SR_ERROR;
  }
  if (std::fwrite(data, 1, data_len, spool_) != data_len) {
    if (error != nullptr) *error = EIO;
    return SR_ERROR;
  }
  if (written != nullptr) *written = data_len;
  return SR_SUCCESS;
}

void TarStream::Close() {
  if (!open_) return;
  open_ = false;
  if (reading_) {
    if (current_ != nullptr) std::fclose(current_);
    current_ = nullptr;
    writer_.reset();
    return;
  }
  Extract();
  std::fclose(spool_);
  spool_ = nullptr;
}

bool TarStream::SafeName(const std::string& name) {
  // The name is split on '/' and any component that is exactly ".." is rejected. "a/../b" is
  // refused, while "a..b" and "./a" pass. The empty piece after a trailing slash is also visited.
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = std::min(name.find('/', start), name.size());
    if (name.compare(start, slash - start, "..") == 0) return false;
    start = slash + 1;
  }
  return true;
}

// Walks the name one component at a time below the folder: "x/y/f" checks folder/x, then
// folder/x/y, then folder/x/y/f. It stops at the first component that does not exist.
bool TarStream::ThroughLink(const std::string& name) const {
  std::string path = folder_;
  size_t start = 0;
  while (start < name.size()) {
    const size_t slash = std::min(name.find('/', start), name.size());
    path += "/" + name.substr(start, slash - start);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;  // nothing there yet: nothing to follow
    if (S_ISLNK(st.st_mode)) return true;
    start = slash + 1;
  }
  return false;
}

void TarStream::Extract() {
  // The buffered writes are flushed into the file before it is read back from the start.
  std::fflush(spool_);
  std::rewind(spool_);
  struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
  };
  struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  archive_read_support_format_tar(in.get());
  // Paths given to libarchive are absolute (the folder joined with a checked name), so its own
  // link check would also judge the folder's parents; ThroughLink checks the part below it.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_FILE(in.get(), spool_) != ARCHIVE_OK) {
    LOG(LS_WARNING) << "TarStream - not a tar: " << archive_error_string(in.get());
    failed_ = true;
    return;
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      LOG(LS_WARNING) << "TarStream - broken tar: " << archive_error_string(in.get());
      failed_ = true;
      break;
    }
    const char* raw = archive_entry_pathname_utf8(entry);
    if (raw == nullptr) raw = archive_entry_pathname(entry);
    // The UTF-8 name is preferred, then the raw name. With neither, the name is empty and SafeName
    // refuses it.
    std::string name = raw != nullptr ? raw : "";
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const mode_t type = archive_entry_filetype(entry);
    if (!SafeName(name) || ThroughLink(name) || (type != AE_IFREG && type != AE_IFDIR) ||
        archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) {
      LOG(LS_WARNING) << "TarStream - refused entry: " << name;
      failed_ = true;
      // A refused entry sets failed_, but extraction continues with the next one. Its data is
      // skipped so the reader stays aligned on the next header.
      archive_read_data_skip(in.get());
      continue;
    }
    const std::string path = folder_ + "/" + name;
    // The entry is renamed to the absolute path under the folder, and the tar's mode bits are
    // replaced by fixed ones.
    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      LOG(LS_WARNING) << "TarStream - cannot write " << name << ": "
                      << archive_error_string(out.get());
      failed_ = true;
      archive_read_data_skip(in.get());
      continue;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rd = ARCHIVE_OK;
    // Data is copied block by block with its offset, until the reader reports the end of this
    // entry or an error.
    while ((rd = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_OK) {
        failed_ = true;
        break;
      }
    }
    // As with headers, warnings from reading or finishing the entry are tolerated; only worse
    // results set failed_.
    if (rd < ARCHIVE_WARN) failed_ = true;
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) failed_ = true;
    extracted_.push_back(name);
    SignalNextEntry(name);
  }
}

}  // namespace talk_base
