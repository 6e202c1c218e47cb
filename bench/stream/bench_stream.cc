// bench_stream: streaming at real size. A hub (a process of its own) serves 4-minute MP3 songs
// with a 300 KB cover and a library database of tens of thousands of rows to devices signed in
// to the loopback ejabberd, and the benchmark prints:
//   1. the time from a play request to the first audio byte at the device, median and p90, with
//      where the time goes (from both sides' log lines, on the one monotonic clock);
//   2. the throughput of a database sync over the channel beside libnice's reliable mode on its
//      own over loopback, measured in the same run;
//   3. the hub's CPU while five devices stream at once, with the transcoding measured on its own
//      and subtracted;
//   4. the context switches of the hub's worker thread while nothing streams.
//
//   bench_stream [--plays N] [--rows N] [--syncs N] [--env FILE] [--trace] [--no-streams]
//
// --env FILE (or NORVO_TEST_SERVER_ENV) names the facts file of a running test server; without
// one the benchmark starts a server of its own (root needed) and stops it at the end. --trace
// prints both sides' log lines of the first play; --no-streams leaves the five streams out.
// bench_stream --raw N measures libnice's reliable mode alone N times.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/own_server.h"
#include "bench/stream/bench_device.h"
#include "bench/stream/hub_process.h"
#include "bench/stream/library_setup.h"
#include "bench/stream/raw_nice.h"
#include "client-core/NorvoGlobalContext.h"
#include "messaging/base/logging.h"
#include "tests/server/test_server.h"

namespace bench_stream {
namespace {

namespace fs = std::filesystem;

struct Options {
  int plays = 20;
  int rows = 30000;
  int syncs = 5;
  int devices = 5;
  bool trace = false;
  bool streams = true;
  std::string env_file;
};

int64_t Ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
double Ms(int64_t ns) { return ns / 1e6; }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// The device process's log lines, with their times, while a play is traced.
class DeviceLog {
 public:
  DeviceLog() {
    talk_base::LogMessage::SetSink(
        [this](talk_base::LoggingSeverity, const std::string& line) {
          const int64_t now = Ns(Clock::now());
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back({now, line});
        },
        talk_base::LS_VERBOSE);
  }
  ~DeviceLog() { talk_base::LogMessage::SetSink(nullptr, talk_base::LS_NONE); }
  void MoveTo(Timeline* timeline) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LogLine& l : lines_) timeline->Add(l.ns, "device| " + l.text);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// The steps of a play, as log lines of the hub or the device, in the order they happen. A step's
// time runs from the previous step found to its own line.
struct Step {
  const char* label;
  const char* side;
  const char* text;
};
const Step kSteps[] = {
    {"play request to the hub (XMPP)", "hub", "NorvoCoreClient::InitiateMusicStreamDB:Start"},
    {"hub: admission, session, initiate", "hub", "NorvoMediaStreamSession:OnSessionState - id"},
    {"initiate to the device (XMPP)", "device", "NorvoCoreClient::OnSessionCreate"},
    {"accept, candidates both ways (XMPP)", "device", "type='candidates'"},
    {"ICE checks", "device", "PseudoTcpChannel - private-1 open"},
    {"pseudo-TCP connect, HTTP request", "hub", "NorvoMediaStreamSession:OnHttpRequest - GET"},
    {"hub opens the song (FFmpeg)", "hub", "NorvoMediaStream::GetAvailable"},
    {"first 4 KiB transcoded, HTTP head", "device", "HttpClient - response"},
};

struct Breakdown {
  std::vector<std::vector<double>> step_ms;  // per step, one value per play
  std::vector<double> rest_ms;               // last step found to the first audio byte
};

void AddBreakdown(const Timeline& timeline, const Transfer& t, Breakdown* b) {
  b->step_ms.resize(std::size(kSteps));
  int64_t at = Ns(t.requested);
  const int64_t end = Ns(t.first_byte);
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const int64_t found = timeline.Find(kSteps[i].side, kSteps[i].text, at, end);
    if (found < 0) continue;
    b->step_ms[i].push_back(Ms(found - at));
    at = found;
  }
  b->rest_ms.push_back(Ms(end - at));
}

void PrintTrace(const Timeline& timeline, const Transfer& t) {
  const int64_t from = Ns(t.requested);
  std::printf("--- trace of the first play (ms after the request) ---\n");
  for (const LogLine& l : timeline.Between(from, Ns(t.first_byte) + 50000000)) {
    std::printf("%8.2f %s\n", Ms(l.ns - from), l.text.substr(0, 160).c_str());
  }
  std::printf("%8.2f first audio byte at the device\n", Ms(Ns(t.first_byte) - from));
}

// The hub's worker thread: the one named after the session manager's worker.
int WorkerTid(const ProcessStat& s) {
  for (const auto& [tid, t] : s.threads) {
    if (t.name.rfind("SessionManager", 0) == 0) return tid;
  }
  return -1;
}

void ReportIdle(pid_t hub, const char* when) {
  std::this_thread::sleep_for(std::chrono::seconds(2));  // what the last work left settles
  const ProcessStat before = ReadProcessStat(hub);
  const int tid = WorkerTid(before);
  if (tid < 0) {
    std::printf("idle worker (%s): no worker thread found\n", when);
    return;
  }
  const int seconds = 5;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const ProcessStat after = ReadProcessStat(hub);
  const auto& b = before.threads.at(tid);
  const auto& a = after.threads.count(tid) ? after.threads.at(tid) : b;
  std::printf(
      "idle worker (%s): %ld voluntary + %ld involuntary context switches in %d s "
      "(goal 0); whole hub %.2f s CPU\n",
      when, a.voluntary_switches - b.voluntary_switches,
      a.involuntary_switches - b.involuntary_switches, seconds,
      after.cpu_seconds - before.cpu_seconds);
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_stream [--plays N] [--rows N] [--syncs N] [--env FILE] [--trace]\n"
               "                    [--no-streams]\n");
  return 2;
}

int Run(const Options& o, const std::string& self) {
  bench_common::OwnServer own_server(NORVO_BENCH_SERVER_DIR, "bench_stream");
  std::string env_file = o.env_file;
  if (env_file.empty()) {
    if (!own_server.Start()) return 1;
    env_file = own_server.env_file();
  }
  setenv("NORVO_TEST_SERVER_ENV", env_file.c_str(), 1);
  std::string error;
  std::optional<norvo_test::TestServer> server = norvo_test::LoadTestServer(&error);
  if (!server) {
    std::fprintf(stderr, "bench_stream: %s\n", error.c_str());
    return 1;
  }
  setenv("NORVO_XMPP_SERVER", (server->host + ":" + std::to_string(server->port)).c_str(), 1);
  setenv("NORVO_XMPP_CA_FILE", server->ca_file.c_str(), 1);
  const std::string password = "bench-stream-pw";
  server->RunCtl("unregister benchstream " + server->domain);
  if (server->RunCtl("register benchstream " + server->domain + " " + password) != 0) {
    std::fprintf(stderr, "bench_stream: cannot register the account\n");
    return 1;
  }
  const std::string jid = "benchstream@" + server->domain;

  char dir_template[] = "/tmp/norvo-bench-stream-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string root = dir_template;
  // The folder goes however the run ends (the hub, stopped before it, writes its log there).
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove_root{root};
  const std::string music = root + "/Music", data = root + "/data";
  fs::create_directories(data);

  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalContext::SetAppUserDataDir((data + "/").c_str());
  Library library;
  if (!MakeLibrary(music, o.devices, o.rows, &library)) return 1;
  std::printf("library: %zu songs (%.1f to %.1f MB, cover %zu KB), database %d rows, %.1f MB\n",
              library.songs.size(), library.min_song_bytes / 1e6, library.max_song_bytes / 1e6,
              library.cover_bytes / 1024, library.rows, library.db_bytes / 1e6);
  std::printf("transcoding alone: %.2f s CPU per song (%.1f s of audio), median of %zu\n",
              Percentile(library.transcode_cpu, 0.5), library.song_seconds,
              library.transcode_cpu.size());
  std::printf("song stream alone: open %.1f ms, first 4 KiB %.1f ms (medians)\n",
              Percentile(library.open_ms, 0.5), Percentile(library.first_read_ms, 0.5));
  std::fflush(stdout);

  HubProcess hub;
  if (!hub.Start(self, data, music, jid, password, o.devices)) return 1;
  int result = 0;
  {
    std::vector<std::unique_ptr<BenchDevice>> devices;
    for (int i = 0; i < o.devices; ++i) {
      const std::string folder = root + "/device" + std::to_string(i);
      fs::create_directories(folder);
      devices.push_back(
          std::make_unique<BenchDevice>(jid, password, "phone" + std::to_string(i), folder));
      if (!devices.back()->signed_in() || !devices.back()->WaitForHub(std::chrono::seconds(60))) {
        std::fprintf(stderr, "bench_stream: device %d did not see the hub\n", i);
        return 1;
      }
    }
    ReportIdle(hub.pid(), "signed in, before any stream");

    // 1. First audio byte.
    Timeline timeline;
    Breakdown breakdown;
    std::vector<double> first_ms;
    int failed_plays = 0;
    DeviceLog device_log;
    {
      size_t player = 0;  // the device that plays; the next one after a failed play
      for (int i = 0; i < o.plays; ++i) {
        BenchDevice& d = *devices[player];
        Transfer t;
        if (!d.Play(library.songs[i % library.songs.size()].uri, true, &t,
                    std::chrono::seconds(15))) {
          std::fprintf(stderr,
                       "bench_stream: play %d failed on device %zu (session %s, %llu bytes, end "
                       "state %d)\n",
                       i + 1, player, t.sid.empty() ? "not offered" : t.sid.c_str(),
                       static_cast<unsigned long long>(t.bytes), t.end_state);
          if (o.trace) {
            timeline.Clear();
            device_log.MoveTo(&timeline);
            timeline.AddFile(hub.log_file(), "hub| ");
            t.first_byte = Clock::now();
            PrintTrace(timeline, t);
          }
          // A failed play is counted and the next one tried; more than a few end the run.
          if (++failed_plays > 3) {
            result = 1;
            break;
          }
          d.WaitForRelease(std::chrono::seconds(5));
          player = (player + 1) % devices.size();
          continue;
        }
        first_ms.push_back(Ms(Ns(t.first_byte) - Ns(t.requested)));
        if (!d.WaitForRelease(std::chrono::seconds(10))) {
          std::fprintf(stderr, "bench_stream: play %d: no release notification\n", i + 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        timeline.Clear();
        device_log.MoveTo(&timeline);
        timeline.AddFile(hub.log_file(), "hub| ");
        AddBreakdown(timeline, t, &breakdown);
        if (i == 0 && o.trace) PrintTrace(timeline, t);
      }
    }
    std::printf(
        "first audio byte, %zu plays (%d failed): median %.1f ms, p90 %.1f ms (goal < 300 ms)\n",
        first_ms.size(), failed_plays, Percentile(first_ms, 0.5), Percentile(first_ms, 0.9));
    for (size_t i = 0; i < breakdown.step_ms.size(); ++i) {
      std::printf("  %-34s median %7.1f ms  p90 %7.1f ms  (%zu found)\n", kSteps[i].label,
                  Percentile(breakdown.step_ms[i], 0.5), Percentile(breakdown.step_ms[i], 0.9),
                  breakdown.step_ms[i].size());
    }
    std::printf("  %-34s median %7.1f ms  p90 %7.1f ms\n", "rest to the first audio byte",
                Percentile(breakdown.rest_ms, 0.5), Percentile(breakdown.rest_ms, 0.9));
    std::fflush(stdout);

    // 2. Database sync beside raw libnice.
    std::vector<double> sync_rate, raw_rate, sync_total_ms;
    for (int i = 0; i < o.syncs && result == 0; ++i) {
      Transfer t;
      if (!devices[1]->Sync(&t)) {
        std::fprintf(stderr, "bench_stream: sync %d failed\n", i + 1);
        result = 1;
        break;
      }
      devices[1]->WaitForRelease(std::chrono::seconds(5));
      timeline.Clear();
      device_log.MoveTo(&timeline);
      timeline.AddFile(hub.log_file(), "hub| ");
      // From the device's HTTP response head to its completion.
      const int64_t from =
          timeline.Find("device", "HttpClient - response", Ns(t.requested), Ns(t.ended));
      const double seconds = (Ns(t.ended) - (from > 0 ? from : Ns(t.offered))) / 1e9;
      sync_rate.push_back(library.db_bytes / seconds);
      sync_total_ms.push_back(Ms(Ns(t.ended) - Ns(t.requested)));
      const RawResult raw = MeasureRawNice(library.db_bytes);
      if (!raw.error.empty()) {
        std::fprintf(stderr, "bench_stream: raw libnice: %s\n", raw.error.c_str());
        result = 1;
        break;
      }
      raw_rate.push_back(raw.bytes_per_second);
    }
    if (!sync_rate.empty() && !raw_rate.empty()) {
      // Runs alternate, so that a busy moment of the machine falls on both; the best runs show
      // what each can do when nothing else is in the way.
      const double ours = Percentile(sync_rate, 0.5), raw = Percentile(raw_rate, 0.5);
      const double ours_best = Percentile(sync_rate, 1), raw_best = Percentile(raw_rate, 1);
      std::printf(
          "database sync, %zu runs of %.1f MB (request to stored file %.0f ms):\n"
          "  over the channel %.1f MB/s (best %.1f), raw libnice reliable %.1f MB/s (best %.1f): "
          "ratio %.2f, best to best %.2f (goal >= 0.8)\n",
          sync_rate.size(), library.db_bytes / 1e6, Percentile(sync_total_ms, 0.5), ours / 1e6,
          ours_best / 1e6, raw / 1e6, raw_best / 1e6, ours / raw, ours_best / raw_best);
    }
    std::fflush(stdout);

    // 3. Five devices stream whole songs at once.
    if (result == 0 && o.streams) {
      const ProcessStat before = ReadProcessStat(hub.pid());
      const Clock::time_point start = Clock::now();
      std::vector<std::thread> players;
      std::vector<Transfer> got(devices.size());
      std::vector<char> ok(devices.size(), 0);
      for (size_t i = 0; i < devices.size(); ++i) {
        players.emplace_back([&, i] {
          ok[i] = devices[i]->Play(library.songs[i % library.songs.size()].uri, false, &got[i]);
        });
      }
      for (std::thread& p : players) p.join();
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      const ProcessStat after = ReadProcessStat(hub.pid());
      uint64_t bytes = 0;
      for (size_t i = 0; i < devices.size(); ++i) {
        if (!ok[i] || !got[i].well_formed) {
          std::fprintf(stderr, "bench_stream: stream %zu failed\n", i + 1);
          result = 1;
        }
        bytes += got[i].bytes;
      }
      const double cpu = after.cpu_seconds - before.cpu_seconds;
      double transcode = 0;
      for (size_t i = 0; i < devices.size(); ++i) {
        transcode += library.transcode_cpu[i % library.transcode_cpu.size()];
      }
      const double audio = library.song_seconds * devices.size();
      const double rest = cpu - transcode;
      std::printf(
          "%zu streams at once: %.1f MB in %.1f s; hub CPU %.2f s, transcoding alone %.2f s, the "
          "rest %.2f s = %.1f%% of a core over the run, %.2f%% of a core for %zu devices "
          "playing in real time (goal < 20%%)\n",
          devices.size(), bytes / 1e6, wall, cpu, transcode, rest, 100 * rest / wall,
          100 * rest / audio * devices.size(), devices.size());
      std::printf("  hub threads (CPU s):");
      for (const auto& [tid, t] : after.threads) {
        const double was = before.threads.count(tid) ? before.threads.at(tid).cpu_seconds : 0;
        if (t.cpu_seconds - was >= 0.01)
          std::printf(" %s %.2f", t.name.c_str(), t.cpu_seconds - was);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    for (auto& d : devices) d->WaitForRelease(std::chrono::seconds(5));
    ReportIdle(hub.pid(), "after streaming");
  }
  hub.Stop();
  return result;
}

}  // namespace
}  // namespace bench_stream

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--hub-role") return bench_stream::RunHubRole(argc, argv);
  if (argc > 2 && std::string(argv[1]) == "--raw") {
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
      const bench_stream::RawResult r = bench_stream::MeasureRawNice(12500000);
      std::printf("raw libnice: %s connect %.1f ms, %.1f MB/s\n", r.error.c_str(), r.connect_ms,
                  r.bytes_per_second / 1e6);
    }
    return 0;
  }
  bench_stream::Options o;
  if (const char* env = std::getenv("NORVO_TEST_SERVER_ENV"); env != nullptr) o.env_file = env;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](int* out) {
      if (i + 1 >= argc) return false;
      *out = std::atoi(argv[++i]);
      return *out > 0;
    };
    if (arg == "--plays") {
      if (!number(&o.plays)) return bench_stream::Usage();
    } else if (arg == "--rows") {
      if (!number(&o.rows)) return bench_stream::Usage();
    } else if (arg == "--syncs") {
      if (!number(&o.syncs)) return bench_stream::Usage();
    } else if (arg == "--env" && i + 1 < argc) {
      o.env_file = argv[++i];
    } else if (arg == "--trace") {
      o.trace = true;
    } else if (arg == "--no-streams") {
      o.streams = false;
    } else {
      return bench_stream::Usage();
    }
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  return bench_stream::Run(o, self);
}
