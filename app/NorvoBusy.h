// Runs a blocking piece of work (a web exchange) on a worker thread while the window shows that
// it is busy: wait cursor, controls disabled, events still served. Window thread only.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <thread>
#include <type_traits>

namespace norvopc {

template <class F>
auto RunOffWindowThread(QWidget* window, F&& work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool was_enabled = window->isEnabled();
  window->setEnabled(false);
  std::optional<R> result;
  QEventLoop loop;
  std::thread worker([&] {
    result.emplace(work());
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  window->setEnabled(was_enabled);
  QApplication::restoreOverrideCursor();
  return std::move(*result);
}

}  // namespace norvopc
