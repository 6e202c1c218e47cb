// libnice's reliable mode on its own: two agents in Google compatibility mode on loopback, each
// on a GLib loop of its own thread, one sending a block of bytes to the other through the
// pseudo-TCP stream's pollable GIO streams. The yardstick of the channel's throughput.
#pragma once

#include <cstddef>
#include <string>

namespace bench_stream {

struct RawResult {
  std::string error;      // empty on success
  double connect_ms = 0;  // from the candidates' exchange to the first byte received
  double seconds = 0;     // from the first byte received to the last
  double bytes_per_second = 0;
};

RawResult MeasureRawNice(size_t bytes);

}  // namespace bench_stream
