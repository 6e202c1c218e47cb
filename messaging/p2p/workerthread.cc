#include "messaging/p2p/workerthread.h"

#include <poll.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "messaging/base/logging.h"

namespace cricket {

// Runs a GMainContext from an Asio loop: the context's file descriptors and its next timeout
// become Asio waits; when one of them fires the context is checked and dispatched, and the
// waits are set up anew from what the context then asks for. The context is created with
// G_MAIN_CONTEXT_FLAGS_OWNERLESS_POLLING, so a source attached by a handler of this very thread
// signals the context's wake-up descriptor and is picked up on the next turn.
class GlibPump {
 public:
  GlibPump(GMainContext* context, asio::io_context& io)
      : context_(context), io_(io), timer_(io), alive_(std::make_shared<char>()) {}
  ~GlibPump() { CancelWaits(); }
  GlibPump(const GlibPump&) = delete;
  GlibPump& operator=(const GlibPump&) = delete;

  // Sets up the first waits. The caller owns the context (g_main_context_acquire).
  void Start() { Arm(); }

 private:
  void CancelWaits() {
    for (auto& wait : waits_) {
      wait->cancel();
      wait->release();  // the descriptor belongs to GLib
    }
    waits_.clear();
    timer_.cancel();
  }

  // Completion of any wait of generation `generation`: only the first one counts.
  auto Handler(uint64_t generation) {
    std::weak_ptr<char> alive = alive_;
    return [this, alive, generation](const std::error_code& = {}) {
      if (alive.expired() || generation != generation_) return;
      Dispatch();
    };
  }

 public:
  // Drops the waits and runs a turn of the context soon, whatever the waits said: work done on
  // this thread outside the context's dispatch (a libnice call from a posted message) can make a
  // source ready without waking the context, and can close descriptors that are waited on.
  void Kick() {
    if (kicked_) return;
    kicked_ = true;
    ++generation_;
    CancelWaits();
    asio::post(io_, Handler(generation_));
  }

 private:
  void Arm() {
    ++generation_;
    CancelWaits();
    const bool ready = g_main_context_prepare(context_, &priority_);
    gint timeout = -1;
    fds_.resize(std::max<size_t>(fds_.size(), 8));
    for (;;) {
      const gint n = g_main_context_query(context_, priority_, &timeout, fds_.data(),
                                          static_cast<gint>(fds_.size()));
      if (static_cast<size_t>(n) <= fds_.size()) {
        fds_.resize(n);
        break;
      }
      fds_.resize(n);
    }
    if (ready) timeout = 0;
    if (timeout == 0) {
      asio::post(io_, Handler(generation_));
      return;
    }
    // One wait per descriptor (Asio allows one registration each), for reading or writing as
    // the context asks.
    std::map<int, gushort> events;
    for (const GPollFD& fd : fds_) events[fd.fd] |= fd.events;
    for (const auto& [fd, wanted] : events) {
      auto wait = std::make_unique<asio::posix::stream_descriptor>(io_);
      std::error_code ec;
      wait->assign(fd, ec);
      if (ec) {
        LOG(LS_ERROR) << "GlibPump::Arm - cannot wait for descriptor " << fd << ": "
                      << ec.message();
        continue;
      }
      if (wanted & (G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_PRI)) {
        wait->async_wait(asio::posix::stream_descriptor::wait_read, Handler(generation_));
      }
      if (wanted & G_IO_OUT) {
        wait->async_wait(asio::posix::stream_descriptor::wait_write, Handler(generation_));
      }
      waits_.push_back(std::move(wait));
    }
    if (timeout > 0) {
      timer_.expires_after(std::chrono::milliseconds(timeout));
      timer_.async_wait(Handler(generation_));
    }
  }

  void Dispatch() {
    kicked_ = false;
    ++generation_;  // the other waits of this turn are stale now
    CancelWaits();
    for (GPollFD& fd : fds_) fd.revents = 0;
    if (!fds_.empty()) {
      std::vector<pollfd> polled(fds_.size());
      for (size_t i = 0; i < fds_.size(); ++i)
        polled[i] = {fds_[i].fd, static_cast<short>(fds_[i].events), 0};
      if (poll(polled.data(), polled.size(), 0) > 0) {
        for (size_t i = 0; i < fds_.size(); ++i) fds_[i].revents = polled[i].revents;
      }
    }
    if (g_main_context_check(context_, priority_, fds_.data(), static_cast<gint>(fds_.size()))) {
      g_main_context_dispatch(context_);
    }
    Arm();
  }

  GMainContext* context_;
  asio::io_context& io_;
  asio::steady_timer timer_;
  std::vector<std::unique_ptr<asio::posix::stream_descriptor>> waits_;
  std::vector<GPollFD> fds_;
  gint priority_ = 0;
  uint64_t generation_ = 0;
  bool kicked_ = false;
  // Handlers still queued in the io_context after the pump is gone see it expired.
  std::shared_ptr<char> alive_;
};

WorkerThread::WorkerThread()
    : context_(g_main_context_new_with_flags(G_MAIN_CONTEXT_FLAGS_OWNERLESS_POLLING)) {
  SetName(kWorkerThreadName, nullptr);
}

WorkerThread::~WorkerThread() { Stop(); }

void WorkerThread::KickContext() {
  NORVO_DCHECK_RUN_ON(&thread_checker_);
  if (pump_ != nullptr) pump_->Kick();
}

void WorkerThread::Run() {
  g_main_context_push_thread_default(context_.get());
  if (!g_main_context_acquire(context_.get())) {
    LOG(LS_ERROR) << "WorkerThread::Run - the GLib context is owned by another thread";
  } else {
    GlibPump pump(context_.get(), io_context());
    pump_ = &pump;
    pump.Start();
    Thread::Run();
    pump_ = nullptr;
    g_main_context_release(context_.get());
  }
  g_main_context_pop_thread_default(context_.get());
}

}  // namespace cricket
