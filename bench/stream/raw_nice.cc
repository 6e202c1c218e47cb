/*
 * Measures raw libnice throughput over loopback as a baseline for the streaming numbers. Each End
 * runs a reliable agent on a GLib main loop in its own thread. RunOn executes code on that thread
 * and waits for it, so every agent call happens there. The agent's callbacks set gathered, ready,
 * failed and the byte counts under the End's mutex, or signal the cv, for MeasureRawNice to wait
 * on. MeasureRawNice starts both ends, waits for gathering, and exchanges candidates and
 * credentials. The sender then pumps its buffer once connected, and the receiver's first and last
 * byte times give the result.
 */
#include "bench/stream/raw_nice.h"

#include <gio/gio.h>
#include <nice/agent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace bench_stream {

namespace {

using Clock = std::chrono::steady_clock;

// Caps each write and sizes the receive buffer.
constexpr size_t kBlock = 64 * 1024;

// One end: a reliable Google-mode agent on a GLib loop of its own thread, with one stream.
struct End {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  NiceAgent* agent = nullptr;
  guint stream = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  bool gathered = false;
  bool ready = false;
  GIOStream* io = nullptr;
  // A borrowed pointer: after attach only the context holds a reference, and it is cleared when
  // the source fires or destroyed in Stop.
  GSource* source = nullptr;  // waiting to write
  GSource* read_source = nullptr;
  // Sender.
  const std::string* data = nullptr;
  size_t sent = 0;
  // Receiver.
  size_t expected = 0;
  size_t received = 0;
  std::string buffer;
  Clock::time_point first, last;
  bool failed = false;

  // Notifying under the mutex means a waiter that has just checked its predicate cannot miss the
  // wake-up.
  void Signal() {
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_all();
  }
};

void OnGathered(NiceAgent*, guint, gpointer data) {
  auto* end = static_cast<End*>(data);
  std::lock_guard<std::mutex> lock(end->mutex);
  end->gathered = true;
  end->cv.notify_all();
}

gboolean OnWritable(GObject*, gpointer data);
gboolean OnReadable(GObject*, gpointer data);

// Writes until the socket takes no more; then waits for it to become writable.
void Pump(End* end) {
  GOutputStream* out = g_io_stream_get_output_stream(end->io);
  while (end->sent < end->data->size()) {
    GError* error = nullptr;
    // Each write is capped at kBlock; e.g. 200000 bytes go out as writes of at most 65536.
    const gssize n = g_pollable_output_stream_write_nonblocking(
        G_POLLABLE_OUTPUT_STREAM(out), end->data->data() + end->sent,
        std::min(kBlock, end->data->size() - end->sent), nullptr, &error);
    if (n > 0) {
      end->sent += static_cast<size_t>(n);
      continue;
    }
    // Any error other than WOULD_BLOCK, or a write of zero bytes, ends the transfer as failed.
    const bool would_block = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    if (error) g_error_free(error);
    if (!would_block) {
      end->failed = true;
      end->Signal();
      return;
    }
    // The source is attached to the End's own context, so OnWritable runs on its loop thread.
    end->source = g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(out), nullptr);
    g_source_set_callback(end->source, G_SOURCE_FUNC(OnWritable), end, nullptr);
    g_source_attach(end->source, end->context);
    g_source_unref(end->source);
    return;
  }
}

gboolean OnWritable(GObject*, gpointer data) {
  auto* end = static_cast<End*>(data);
  // Returning G_SOURCE_REMOVE destroys this source, so the pointer is cleared before Pump can set
  // a new one.
  end->source = nullptr;
  Pump(end);
  return G_SOURCE_REMOVE;
}

gboolean OnReadable(GObject*, gpointer data) {
  auto* end = static_cast<End*>(data);
  GInputStream* in = g_io_stream_get_input_stream(end->io);
  for (;;) {
    GError* error = nullptr;
    // The bytes are read into a fixed buffer and discarded; only their count matters.
    const gssize n = g_pollable_input_stream_read_nonblocking(
        G_POLLABLE_INPUT_STREAM(in), end->buffer.data(), end->buffer.size(), nullptr, &error);
    if (n > 0) {
      // first is stamped on the first bytes, and last each time a read brings the total to or past
      // expected.
      if (end->received == 0) end->first = Clock::now();
      end->received += static_cast<size_t>(n);
      if (end->received >= end->expected) {
        end->last = Clock::now();
        end->Signal();
      }
      continue;
    }
    const bool would_block = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    if (error) g_error_free(error);
    // The source stays attached and fires again when more data arrives.
    if (would_block) return G_SOURCE_CONTINUE;
    end->failed = true;
    end->Signal();
    return G_SOURCE_REMOVE;
  }
}

void OnState(NiceAgent*, guint, guint, guint state, gpointer data) {
  auto* end = static_cast<End*>(data);
  // The ready flag keeps a repeated READY from starting a second Pump.
  if (state == NICE_COMPONENT_STATE_READY && !end->ready) {
    end->ready = true;
    if (end->data != nullptr) Pump(end);  // the sender starts as soon as it can
    end->Signal();
  } else if (state == NICE_COMPONENT_STATE_FAILED) {
    end->failed = true;
    end->Signal();
  }
}

// Runs `work` on the end's thread and waits for it.
void RunOn(End* end, const std::function<void()>& work) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // The lambda captures this frame's locals by reference; they stay alive because RunOn does not
  // return until done is set.
  auto* call = new std::function<void()>([&] {
    work();
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_all();
  });
  // The destroy notify deletes the heap function after the context has run it.
  g_main_context_invoke_full(
      end->context, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
}

void Start(End* end) {
  end->context = g_main_context_new();
  end->loop = g_main_loop_new(end->context, FALSE);
  end->thread = std::thread([end] {
    // Making the context the thread default lets GIO objects created on this thread dispatch their
    // callbacks to this loop.
    g_main_context_push_thread_default(end->context);
    g_main_loop_run(end->loop);
    g_main_context_pop_thread_default(end->context);
  });
  RunOn(end, [end] {
    end->agent = nice_agent_new_reliable(end->context, NICE_COMPATIBILITY_GOOGLE);
    g_object_set(end->agent, "upnp", FALSE, nullptr);
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, "127.0.0.1");
    nice_agent_add_local_address(end->agent, &address);
    g_signal_connect(end->agent, "candidate-gathering-done", G_CALLBACK(OnGathered), end);
    g_signal_connect(end->agent, "component-state-changed", G_CALLBACK(OnState), end);
    end->stream = nice_agent_add_stream(end->agent, 1);
    end->io = nice_agent_get_io_stream(end->agent, end->stream, 1);
    end->buffer.resize(kBlock);
    end->read_source = g_pollable_input_stream_create_source(
        G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(end->io)), nullptr);
    g_source_set_callback(end->read_source, G_SOURCE_FUNC(OnReadable), end, nullptr);
    g_source_attach(end->read_source, end->context);
    nice_agent_gather_candidates(end->agent, end->stream);
  });
}

void Stop(End* end) {
  RunOn(end, [end] {
    if (end->source) g_source_destroy(end->source);
    // Sources are destroyed before the stream and agent are freed, so no callback can run against
    // them; the read source's reference was kept until here.
    g_source_destroy(end->read_source);
    g_source_unref(end->read_source);
    g_clear_object(&end->io);
    nice_agent_remove_stream(end->agent, end->stream);
    g_clear_object(&end->agent);
  });
  // The loop quits only after the teardown on its thread has finished.
  g_main_loop_quit(end->loop);
  end->thread.join();
  g_main_loop_unref(end->loop);
  g_main_context_unref(end->context);
}

// Gives `to` the candidates (and, from the first, the credentials) of `from`.
void Introduce(End* from, End* to) {
  GSList* locals = nullptr;
  // Candidates are fetched on the sender's thread and applied on the receiver's; the list is freed
  // once both calls have returned.
  RunOn(from, [&] { locals = nice_agent_get_local_candidates(from->agent, from->stream, 1); });
  RunOn(to, [&] {
    nice_agent_set_remote_candidates(to->agent, to->stream, 1, locals);
    if (locals != nullptr) {
      const auto* first = static_cast<const NiceCandidate*>(locals->data);
      nice_agent_set_remote_credentials(to->agent, to->stream, first->username, first->password);
    }
  });
  g_slist_free_full(locals, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
}

}  // namespace

RawResult MeasureRawNice(size_t bytes) {
  RawResult result;
  std::string data(bytes, '\0');
  // The pattern repeats every 251 bytes; e.g. byte 40 is 280 % 251 = 29.
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 7 % 251);
  End sender, receiver;
  sender.data = &data;
  receiver.expected = bytes;
  Start(&sender);
  Start(&receiver);
  for (End* end : {&sender, &receiver}) {
    std::unique_lock<std::mutex> lock(end->mutex);
    // A timeout records the error but still waits on the other end.
    if (!end->cv.wait_for(lock, std::chrono::seconds(20), [end] { return end->gathered; })) {
      result.error = "gathering did not end";
    }
  }
  // Taken after gathering, so connect_ms covers the candidate exchange, the connectivity checks
  // and the first write.
  const Clock::time_point start = Clock::now();
  if (result.error.empty()) {
    Introduce(&sender, &receiver);
    Introduce(&receiver, &sender);
    std::unique_lock<std::mutex> lock(receiver.mutex);
    if (!receiver.cv.wait_for(
            lock, std::chrono::seconds(120),
            [&] { return receiver.received >= bytes || receiver.failed || sender.failed; }) ||
        receiver.failed || sender.failed) {
      result.error = "the transfer did not complete";
    }
  }
  // Both ends are stopped on every path, including after errors.
  Stop(&sender);
  Stop(&receiver);
  if (result.error.empty()) {
    result.connect_ms = std::chrono::duration<double, std::milli>(receiver.first - start).count();
    result.seconds = std::chrono::duration<double>(receiver.last - receiver.first).count();
    // For example, 100000000 bytes between first and last byte over 2 seconds gives 50000000 bytes
    // per second.
    result.bytes_per_second = result.seconds > 0 ? bytes / result.seconds : 0;
  }
  return result;
}

}  // namespace bench_stream
