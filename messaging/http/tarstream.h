// A folder carried as a tar stream (libarchive, POSIX pax format): opened for reading it produces
// the tar of the folder, for the body of an HTTP response; opened for writing it takes a tar, for
// the body of a download, and extracts it into the folder when the stream is closed.
//
//   auto tar = std::make_unique<TarStream>();
//   if (!tar->Open("/music/Album", /*read=*/true)) ...   // sender
//   if (!tar->Open(target_folder, /*read=*/false)) ...   // receiver; tar->Close() extracts
//
// Reading takes the folder's regular files and sub-folders, depth first in name order, with
// names relative to the folder; links and other special files are left out. Its length is not
// known beforehand (GetAvailable and GetSize say so). Extraction refuses, and leaves out, every
// entry that is not a plain file or folder (links included), whose name is absolute, empty or
// holds a ".." component, and never writes through a link already in the target folder: nothing
// a peer sends lands outside the folder. failed() then tells the caller. Belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "messaging/base/stream.h"
#include "messaging/sigslot/sigslot.h"

struct archive;

namespace talk_base {

class TarStream : public StreamInterface {
 public:
  TarStream();
  ~TarStream() override;

  bool Open(const std::string& folder, bool read);

  StreamState GetState() const override;
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  // Reading: ends the stream. Writing: extracts what was written (once).
  void Close() override;

  // Writing: an entry was refused or could not be written, or the tar was broken.
  bool failed() const { return failed_; }
  // Writing: the entries extracted, in order.
  const std::vector<std::string>& extracted() const { return extracted_; }

  // The name (relative to the folder) of each entry as it starts (reading) or is extracted.
  sigslot::signal1<const std::string&> SignalNextEntry;

 private:
  struct Entry {
    std::string name;  // relative, "/"-separated
    bool is_dir = false;
  };
  struct ArchiveCloser {
    void operator()(archive* a) const;
  };

  bool FillOutput();  // reading: produces the next bytes; false at the end or on an error
  void Extract();
  static bool SafeName(const std::string& name);
  // Whether a component of the name below the folder already exists as a link.
  bool ThroughLink(const std::string& name) const;

  std::string folder_;
  bool reading_ = false;
  bool open_ = false;
  bool failed_ = false;

  // Reading.
  std::unique_ptr<archive, ArchiveCloser> writer_;
  std::vector<Entry> entries_;
  size_t next_entry_ = 0;
  FILE* current_ = nullptr;
  bool finished_ = false;
  std::string out_;
  size_t out_pos_ = 0;

  // Writing: the tar is kept in an anonymous temporary file until Close.
  FILE* spool_ = nullptr;
  std::vector<std::string> extracted_;
};

}  // namespace talk_base
