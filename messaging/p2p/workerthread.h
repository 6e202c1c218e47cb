// The session manager's worker thread: a talk_base::Thread whose loop also runs a GLib main
// context of its own, for libnice. Posted and sent messages, Asio work and the context's sources
// are all served on the one system thread, and a loop with nothing to do sleeps without timers:
// an idle worker does not wake up.
#pragma once

#include <glib.h>

#include "messaging/base/thread.h"
#include "messaging/base/threadchecker.h"
#include "messaging/p2p/glibptr.h"

namespace cricket {

class GlibPump;

constexpr char kWorkerThreadName[] = "SessionManager Worker Thread";

class WorkerThread : public talk_base::Thread {
 public:
  WorkerThread();
  ~WorkerThread() override;  // stops and joins the loop

  // The context that every GLib source of this thread is attached to; libnice agents are made
  // with it. Objects attached to it are created, used and destroyed on this thread only (the
  // context is also the thread-default context while the loop runs).
  GMainContext* context() const { return context_.get(); }

  void Run() override;

  // On the worker, before libnice calls made outside the context's dispatch: the waits on the
  // context's descriptors are dropped at once (those calls may close the descriptors, and a
  // number closed under a wait may already be another thread's file when the wait goes), and the
  // context gets a turn soon, which serves the sources the calls made ready and waits anew.
  void KickContext();

 private:
  GMainContextPtr context_;
  talk_base::ThreadChecker thread_checker_{this};
  GlibPump* pump_ = nullptr;  // the running loop's, worker only
};

}  // namespace cricket
