// Serves the calling thread's loop (the test's AutoThread) until a condition holds. Unlike
// Run/Quit, nothing is dropped in between: messages that other threads post while the test
// body runs wait for the next call.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>

#include "messaging/base/thread.h"

namespace norvo_test {

// False when `done()` still does not hold after `limit` (a generous bound: a hung exchange ends
// the test, not the suite).
inline bool RunLoopUntil(talk_base::Thread* loop, const std::function<bool()>& done,
                         std::chrono::seconds limit = std::chrono::seconds(120)) {
  asio::io_context& io = loop->io_context();
  auto work = asio::make_work_guard(io);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (io.stopped()) io.restart();
    io.run_one_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace norvo_test
