// An in-memory connection for the HTTP tests: two stream ends with a bounded buffer each way.
// Events are queued and delivered by EventQueue::RunUntilIdle, as a message loop would deliver
// them, so no handler runs inside the Read or Write that caused it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "messaging/base/stream.h"

namespace http_test {

class EventQueue {
 public:
  void Post(std::function<void()> f) { queue_.push_back(std::move(f)); }
  // Runs every queued event, and those they queue, until none is left; returns how many ran.
  int RunUntilIdle() {
    int n = 0;
    while (!queue_.empty()) {
      auto f = std::move(queue_.front());
      queue_.pop_front();
      f();
      ++n;
    }
    return n;
  }

 private:
  std::deque<std::function<void()>> queue_;
};

class PipeEnd : public talk_base::StreamInterface {
 public:
  PipeEnd(EventQueue* queue, size_t capacity) : queue_(queue), capacity_(capacity) {}
  ~PipeEnd() override {
    *alive_ = false;
    if (peer_ != nullptr) {
      peer_->peer_ = nullptr;
      peer_->PeerClosed();
    }
  }

  static std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> Make(EventQueue* queue,
                                                                            size_t capacity) {
    auto a = std::make_unique<PipeEnd>(queue, capacity);
    auto b = std::make_unique<PipeEnd>(queue, capacity);
    a->peer_ = b.get();
    b->peer_ = a.get();
    return {std::move(a), std::move(b)};
  }

  talk_base::StreamState GetState() const override {
    return closed_ ? talk_base::SS_CLOSED : talk_base::SS_OPEN;
  }

  talk_base::StreamResult Read(void* buffer, size_t len, size_t* read, int* error) override {
    if (closed_) {
      if (error != nullptr) *error = 9;  // EBADF
      return talk_base::SR_ERROR;
    }
    if (inbox_.empty()) {
      if (peer_closed_) return talk_base::SR_EOS;
      return talk_base::SR_BLOCK;
    }
    const size_t n = std::min(len, inbox_.size());
    inbox_.copy(static_cast<char*>(buffer), n);
    inbox_.erase(0, n);
    if (read != nullptr) *read = n;
    if (peer_ != nullptr && peer_->write_blocked_) {
      peer_->write_blocked_ = false;
      peer_->PostEvent(talk_base::SE_WRITE, 0);
    }
    return talk_base::SR_SUCCESS;
  }

  talk_base::StreamResult Write(const void* data, size_t len, size_t* written,
                                int* error) override {
    if (closed_ || peer_ == nullptr || peer_->closed_) {
      if (error != nullptr) *error = 32;  // EPIPE
      return talk_base::SR_ERROR;
    }
    const size_t room = capacity_ - std::min(capacity_, peer_->inbox_.size());
    if (room == 0) {
      write_blocked_ = true;
      return talk_base::SR_BLOCK;
    }
    const size_t n = std::min(len, room);
    peer_->inbox_.append(static_cast<const char*>(data), n);
    if (written != nullptr) *written = n;
    peer_->PostEvent(talk_base::SE_READ, 0);
    return talk_base::SR_SUCCESS;
  }

  // Like a FIN: the peer reads what is left, then the end of the stream.
  void Close() override {
    if (closed_) return;
    closed_ = true;
    inbox_.clear();
    if (peer_ != nullptr) peer_->PeerClosed();
  }

  bool GetAvailable(size_t* size) const override {
    if (size != nullptr) *size = inbox_.size();
    return true;
  }

  // Everything readable now, as text (for raw ends in tests).
  std::string Drain() {
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while (Read(buffer, sizeof(buffer), &n, nullptr) == talk_base::SR_SUCCESS)
      out.append(buffer, n);
    return out;
  }
  // Writes all of `text`, or as much as fits; returns how much was written.
  size_t Send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      size_t n = 0;
      if (Write(text.data() + done, text.size() - done, &n, nullptr) != talk_base::SR_SUCCESS)
        break;
      done += n;
    }
    return done;
  }
  bool peer_closed() const { return peer_closed_; }

 private:
  void PeerClosed() {
    peer_closed_ = true;
    PostEvent(talk_base::SE_CLOSE, 0);
  }
  void PostEvent(int events, int error) {
    std::weak_ptr<bool> alive = alive_;
    queue_->Post([this, alive, events, error] {
      auto a = alive.lock();
      if (a && *a) SignalEvent(this, events, error);
    });
  }

  EventQueue* queue_;
  size_t capacity_;
  PipeEnd* peer_ = nullptr;
  std::string inbox_;
  bool closed_ = false;
  bool peer_closed_ = false;
  bool write_blocked_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace http_test
