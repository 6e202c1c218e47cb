// Streams the HTTP layer uses: a pool that hands out connected streams, a cache that keeps the
// idle ones of a pool for the next request, and a counter of the bytes passing through a stream.
// Each object belongs to the thread that created it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/base/stream.h"
#include "messaging/sigslot/sigslot.h"

namespace talk_base {

// Hands out streams connected to a remote party. The pool keeps ownership: a stream received
// from RequestConnectedStream is handed back with ReturnConnectedStream when done.
class StreamPool {
 public:
  virtual ~StreamPool() = default;
  // A connected stream to `remote`, or null with `*error` set.
  virtual StreamInterface* RequestConnectedStream(const std::string& remote, int* error) = 0;
  virtual void ReturnConnectedStream(StreamInterface* stream) = 0;
};

// Keeps the streams returned open for the next request to the same remote party; streams that
// are closed, or close while idle, go back to the underlying pool.
class StreamCache : public StreamPool, public sigslot::has_slots<> {
 public:
  explicit StreamCache(StreamPool* pool);
  ~StreamCache() override;  // returns every stream it holds to the pool

  StreamInterface* RequestConnectedStream(const std::string& remote, int* error) override;
  void ReturnConnectedStream(StreamInterface* stream) override;

  size_t idle_count() const { return idle_.size(); }

 private:
  void OnIdleEvent(StreamInterface* stream, int events, int error);

  StreamPool* pool_;
  std::vector<std::pair<std::string, StreamInterface*>> active_;
  std::vector<std::pair<std::string, StreamInterface*>> idle_;
};

// Passes reads and writes to the stream it owns and counts the bytes; SignalUpdateByteCount
// carries the total after each change.
class StreamCounter : public StreamInterface, public sigslot::has_slots<> {
 public:
  explicit StreamCounter(std::unique_ptr<StreamInterface> stream);

  StreamState GetState() const override { return stream_->GetState(); }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override { stream_->Close(); }
  bool SetPosition(size_t position) override { return stream_->SetPosition(position); }
  bool GetPosition(size_t* position) const override { return stream_->GetPosition(position); }
  bool GetSize(size_t* size) const override { return stream_->GetSize(size); }
  bool GetAvailable(size_t* size) const override { return stream_->GetAvailable(size); }

  size_t count() const { return count_; }
  StreamInterface* inner() const { return stream_.get(); }

  sigslot::signal1<size_t> SignalUpdateByteCount;

 private:
  void OnEvent(StreamInterface* stream, int events, int error);

  std::unique_ptr<StreamInterface> stream_;
  size_t count_ = 0;
};

// A stream over bytes in memory: reads what was written, in order (a document for tests and
// small bodies). Reads at the end give SR_EOS.
class MemoryStream : public StreamInterface {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string data) : data_(std::move(data)) {}

  StreamState GetState() const override { return SS_OPEN; }
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override {}
  bool SetPosition(size_t position) override;
  bool GetPosition(size_t* position) const override;
  bool GetSize(size_t* size) const override;
  bool GetAvailable(size_t* size) const override;

  const std::string& data() const { return data_; }

 private:
  std::string data_;
  size_t position_ = 0;
};

}  // namespace talk_base
