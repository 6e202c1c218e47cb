/*
 * Implements the stream cache, the byte counter and the in-memory stream. The cache sits between
 * callers and a pool. A requested stream is recorded in active_. A stream handed back while still
 * open moves to idle_ under its remote name and is watched for SE_CLOSE. A closed or unknown
 * stream goes straight to the pool. The counter wraps one owned stream, adds every byte read or
 * written to one running total, and re-raises the inner stream's events as its own.
 */
#include "messaging/http/streampool.h"

#include <algorithm>
#include <cstring>

namespace talk_base {

StreamCache::StreamCache(StreamPool* pool) : pool_(pool) {}

// Idle streams are still connected to OnIdleEvent, so they are disconnected before going back.
// Active streams are returned as well, even ones a caller still holds.
StreamCache::~StreamCache() {
  for (auto& [remote, stream] : idle_) {
    stream->SignalEvent.disconnect(this);
    pool_->ReturnConnectedStream(stream);
  }
  for (auto& [remote, stream] : active_) pool_->ReturnConnectedStream(stream);
}

StreamInterface* StreamCache::RequestConnectedStream(const std::string& remote, int* error) {
  // Only the first idle stream for this remote is examined. If it closed without raising an event,
  // it goes back to the pool, and a fresh stream is requested rather than trying other idle
  // entries.
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if (it->first != remote) continue;
    StreamInterface* stream = it->second;
    idle_.erase(it);
    stream->SignalEvent.disconnect(this);
    if (stream->GetState() != SS_CLOSED) {
      active_.emplace_back(remote, stream);
      return stream;
    }
    pool_->ReturnConnectedStream(stream);
    break;
  }
  StreamInterface* stream = pool_->RequestConnectedStream(remote, error);
  if (stream != nullptr) active_.emplace_back(remote, stream);
  return stream;
}

void StreamCache::ReturnConnectedStream(StreamInterface* stream) {
  auto it = std::find_if(active_.begin(), active_.end(),
                         [&](const auto& entry) { return entry.second == stream; });
  // A stream the cache never handed out is passed on to the pool unchanged.
  if (it == active_.end()) {
    pool_->ReturnConnectedStream(stream);
    return;
  }
  const std::string remote = it->first;
  active_.erase(it);
  if (stream->GetState() == SS_CLOSED) {
    pool_->ReturnConnectedStream(stream);
    return;
  }
  // Until the stream is requested again, a close while idle removes it through OnIdleEvent.
  stream->SignalEvent.connect(this, &StreamCache::OnIdleEvent);
  idle_.emplace_back(remote, stream);
}

void StreamCache::OnIdleEvent(StreamInterface* stream, int events, int /*error*/) {
  if ((events & SE_CLOSE) == 0) return;
  auto it = std::find_if(idle_.begin(), idle_.end(),
                         [&](const auto& entry) { return entry.second == stream; });
  if (it == idle_.end()) return;
  idle_.erase(it);
  stream->SignalEvent.disconnect(this);
  pool_->ReturnConnectedStream(stream);
}

StreamCounter::StreamCounter(std::unique_ptr<StreamInterface> stream) : stream_(std::move(stream)) {
  stream_->SignalEvent.connect(this, &StreamCounter::OnEvent);
}

StreamResult StreamCounter::Read(void* buffer, size_t buffer_len, size_t* read, int* error) {
  size_t n = 0;
  const StreamResult result = stream_->Read(buffer, buffer_len, &n, error);
  if (read != nullptr) *read = n;
  // Reads and writes add to the same total: reading 100 bytes then writing 50 signals 100, then
  // 150. Failed or empty calls change nothing.
  if (result == SR_SUCCESS && n > 0) {
    count_ += n;
    SignalUpdateByteCount(count_);
  }
  return result;
}

StreamResult StreamCounter::Write(const void* data, size_t data_len, size_t* written, int* error) {
  size_t n = 0;
  const StreamResult result = stream_->Write(data, data_len, &n, error);
  if (written != nullptr) *written = n;
  if (result == SR_SUCCESS && n > 0) {
    count_ += n;
    SignalUpdateByteCount(count_);
  }
  return result;
}

void StreamCounter::OnEvent(StreamInterface* /*stream*/, int events, int error) {
  // Re-raised with the counter as the source, so listeners see the wrapper rather than the inner
  // stream.
  SignalEvent(this, events, error);
}

StreamResult MemoryStream::Read(void* buffer, size_t buffer_len, size_t* read, int* /*error*/) {
  if (position_ >= data_.size()) return SR_EOS;
  const size_t n = std::min(buffer_len, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  if (read != nullptr) *read = n;
  return SR_SUCCESS;
}

StreamResult MemoryStream::Write(const void* data, size_t data_len, size_t* written,
                                 int* /*error*/) {
  // A write always appends at the end, whatever the read position, and never fails.
  data_.append(static_cast<const char*>(data), data_len);
  if (written != nullptr) *written = data_len;
  return SR_SUCCESS;
}

bool MemoryStream::SetPosition(size_t position) {
  // The position may equal the size, after which Read gives SR_EOS. Positions never pass the
  // data's end, so the subtraction in GetAvailable cannot wrap.
  if (position > data_.size()) return false;
  position_ = position;
  return true;
}

bool MemoryStream::GetPosition(size_t* position) const {
  if (position != nullptr) *position = position_;
  return true;
}

bool MemoryStream::GetSize(size_t* size) const {
  if (size != nullptr) *size = data_.size();
  return true;
}

bool MemoryStream::GetAvailable(size_t* size) const {
  if (size != nullptr) *size = data_.size() - position_;
  return true;
}

}  // namespace talk_base
