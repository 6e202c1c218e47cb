// norvo device play|sync: a device fetches a song or the library database from the hub over a
// streaming session, as a phone does.
//
// play asks the hub to play URI, accepts the session the hub offers, fetches the song over the
// pseudo-TCP channel, checks the framing as it arrives and writes the AAC frames as ADTS (to
// FILE or standard output). sync asks for the probe's checksum, then for "sync-cache", stores
// the database file the hub offers and compares its MD5 digest with the checksum.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client-core/NorvoCoreClient.h"
#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoHubDispatcher.h"
#include "client-core/status.h"
#include "client/NorvoNativeClientImplWin.h"
#include "messaging/base/fileutils.h"
#include "messaging/base/helpers.h"
#include "messaging/base/md5.h"
#include "messaging/xmpp/jid.h"
#include "streaming/NorvoMediaStream.h"
#include "streaming/NorvoMediaStreamSessionClient.h"
#include "tools/commands.h"
#include "tools/text_output.h"

namespace norvo_tool {
namespace {

using Clock = std::chrono::steady_clock;

// No reply, offer or byte for this long ends the command.
constexpr int kIdleSeconds = 30;

void PrintStreamUsage(FILE* out) {
  std::fputs(
      "usage: norvo device play --jid JID (--token T | --password P) [--hub FULLJID]\n"
      "                         [--start S] [--out FILE] URI\n"
      "       norvo device sync --jid JID (--token T | --password P) [--hub FULLJID] [--out FILE]\n"
      "\n"
      "play asks the hub to play the song URI (from S seconds), accepts its offer, fetches the\n"
      "song and writes it as ADTS AAC to FILE or standard output; prints the time to the first\n"
      "audio byte and the throughput. sync fetches the library database into FILE (default: its\n"
      "name in the current folder); exit status 1 when its MD5 digest differs from the probe's\n"
      "checksum. Exit status 0 on success, 1 on any failure.\n",
      out);
}

// play is false for sync. --start is only parsed for play, and for sync --out names where the
// database file goes.
struct Options {
  bool play = true;
  std::string jid, token, password, hub, uri, out;
  int start = 0;
};

// The 7-byte ADTS header of an AAC LC frame of `payload` bytes.
void AdtsHeader(size_t payload, int sample_rate, int channels, uint8_t out[7]) {
  // The sample rate's index in this table goes into the header; a rate not listed falls back to
  // index 4 (44100). For example, 48000 gives index 3.
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  int index = 4;
  for (int i = 0; i < 13; ++i) {
    if (kRates[i] == sample_rate) index = i;
  }
  // The ADTS frame length includes the 7-byte header. Payload 300 gives 307, which puts
  // (307>>11)&3 = 0 in out[3], 307>>3 = 38 in out[4] and 307&7 = 3 in the top three bits of
  // out[5].
  const size_t length = payload + 7;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  // The channel configuration is three bits: bit 2 ends out[2] and bits 0–1 start out[3]. For 2
  // channels that is 0 here and 0x80 in out[3].
  out[2] = static_cast<uint8_t>((1 << 6) | (index << 2) | ((channels >> 2) & 1));  // AAC LC
  out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  out[6] = 0xFC;
}

// What a song download left behind, for the summary after the session.
struct SongResult {
  bool well_formed = false;
  std::string error;
  uint64_t frames = 0;
  double seconds = 0;  // of audio, from the first frame's time stamp to the last one's
};

// What a song download writes to: checks the framing and writes the frames as ADTS. The session
// owns it and deletes it on the client thread as the download ends, so it hands its result to
// `on_done` as it goes rather than being asked afterwards.
class AdtsSink : public talk_base::StreamInterface {
 public:
  // A rate or channel count of zero or less becomes 44100 or 2, so the header is built from a
  // usable value. parser_ calls WriteFrame for each frame it completes.
  AdtsSink(FILE* out, int sample_rate, int channels, std::function<void(size_t)> on_bytes,
           std::function<void(const SongResult&)> on_done)
      : out_(out),
        sample_rate_(sample_rate > 0 ? sample_rate : 44100),
        channels_(channels > 0 ? channels : 2),
        on_bytes_(std::move(on_bytes)),
        on_done_(std::move(on_done)),
        parser_([this](const talk_base::NorvoStreamFrame& f) { WriteFrame(f); }) {}
  // The result is handed over here, even when Close never ran, in which case well_formed_ stays
  // false. Time stamps are divided by 1000, so stamps of 0 and 215000 give 215.0 seconds.
  ~AdtsSink() override {
    on_done_({well_formed_ && !write_failed_, parser_.error(), parser_.frames(),
              (parser_.last_time_stamp() - parser_.first_time_stamp()) / 1000.0});
  }

  // A write-only sink that always reports itself open; reading always fails.
  talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
  talk_base::StreamResult Read(void*, size_t, size_t*, int*) override {
    return talk_base::SR_ERROR;
  }
  talk_base::StreamResult Write(const void* data, size_t len, size_t* written,
                                int* error) override {
    // Bytes are parsed before the write-failure check, and either a framing error or an earlier
    // fwrite failure fails this and later writes with EIO. Only accepted bytes reach on_bytes_,
    // which also keeps StreamHost's idle timer fresh.
    if (!parser_.Feed(data, len) || write_failed_) {
      if (error) *error = EIO;
      return talk_base::SR_ERROR;
    }
    if (written) *written = len;
    on_bytes_(len);
    return talk_base::SR_SUCCESS;
  }
  // Repeated calls do nothing, so Finish is asked only once.
  void Close() override {
    if (closed_) return;
    closed_ = true;
    well_formed_ = parser_.Finish();
    std::fflush(out_);
  }

 private:
  // A payload that starts with the 0xFFF sync word is written as it came; any other payload gets a
  // header built from the item's rate and channels.
  void WriteFrame(const talk_base::NorvoStreamFrame& frame) {
    // Passed-through AAC may carry its own ADTS header.
    const bool has_adts =
        frame.length >= 2 && frame.payload[0] == 0xFF && (frame.payload[1] & 0xF0) == 0xF0;
    if (!has_adts) {
      uint8_t header[7];
      AdtsHeader(frame.length, sample_rate_, channels_, header);
      // A short write sets write_failed_, which fails the next Write and marks the result not well
      // formed.
      if (std::fwrite(header, 1, 7, out_) != 7) write_failed_ = true;
    }
    if (std::fwrite(frame.payload, 1, frame.length, out_) != frame.length) write_failed_ = true;
  }

  FILE* out_;
  int sample_rate_, channels_;
  std::function<void(size_t)> on_bytes_;
  std::function<void(const SongResult&)> on_done_;
  talk_base::NorvoFrameParser parser_;
  bool closed_ = false, well_formed_ = false, write_failed_ = false;
};

// Drives both play and sync. It finds the hub (or uses --hub) and sends one first request. For
// sync it follows the probe's reply with "sync-cache". It takes the hub's first file-share offer
// into sid_ and ends when that share reaches a final state. Callbacks run on the client thread and
// Wait runs on the main thread, both under mutex_; Touch marks any progress for the 30-second idle
// limit.
class StreamHost : public NorvoNativeClientImplWin {
 public:
  StreamHost(const Options& options, FILE* report)
      : options_(options), report_(report), started_(Clock::now()) {
    if (!options.hub.empty()) hub_ = buzz::Jid(options.hub).Str();
  }
  void set_client(NorvoCoreClient* client) { client_ = client; }

  void OnClientStateChanged(norvo::_ClientEvent event, norvo::_ClientState state) override {
    NorvoNativeClientImplWin::OnClientStateChanged(event, state);
    std::lock_guard<std::mutex> lock(mutex_);
    if (event == norvo::CLIENT_EVENT_LOGIN_OK) {
      signed_in_ = true;
      if (!hub_.empty()) SendFirstLocked();
    }
    Touch();
  }

  // Printed to report_, which is standard error when the song goes to standard output, so that
  // output holds only ADTS data.
  void OnRosterStatusUpdate(const buzz::Status& status) override {
    if (!status.is_norvo_device() || !status.nhub_capability()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hub_.empty()) return;
    hub_ = status.jid().Str();
    std::fprintf(report_, "hub: %s\n", hub_.c_str());
    std::fflush(report_);
    SendFirstLocked();
    Touch();
  }

  void OnNHubResultMessageReceived(const buzz::Jid& from, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from.Str() != hub_) return;
    Json::Value reply;
    std::string error;
    // Any unreadable or refused reply ends the command through FailLocked. An ok reply to play
    // only counts as activity, since the song arrives as a file-share offer.
    if (!NorvoHubDispatcher::ParseMessage(message, &reply, &error) ||
        reply["reply"].asString() != "ok") {
      FailLocked("the hub refused: " + Printable(message));
      return;
    }
    // Only a probe reply triggers "sync-cache", so the reply to "sync-cache" itself does not send
    // it again.
    if (!options_.play && reply["action"].asString() == "probe") {
      checksum_ = reply["db-cache-chksum"].asString();
      client_->SendNHubMessage(hub_, "get", "{'action':'sync-cache'}");
    }
    Touch();
  }

  void OnNHubGetMessageReceived(const buzz::Jid& from, const std::string& message) override {
    // Release notices are printed and not passed to the base class; every other get message is.
    if (message.find("streaming-resource-released") != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      std::fprintf(report_, "released: %s\n", Printable(message).c_str());
      std::fflush(report_);
      return;
    }
    NorvoNativeClientImplWin::OnNHubGetMessageReceived(from, message);
  }

  void OnFileShareStateChanged(const std::string& remote_jid, const std::string& sid,
                               int state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the hub's shares matter, and only the first offer is taken, because later ones find
    // sid_ already set.
    if (remote_jid != hub_) return;
    Touch();
    if (state == cricket::FS_OFFER && options_.play && sid_.empty()) {
      sid_ = sid;
      // Kept for the "offer after" figure in ReportSong.
      offered_ = Clock::now();
      // Accepted on the next turn, not inside the offer's own state change.
      client_->PostToClientThread([this, sid] { client_->AcceptFileShare(sid, folder_, ""); });
    } else if (state == cricket::FS_OFFER && !options_.play && sid_.empty()) {
      sid_ = sid;  // the core client accepts a file offer by itself
    } else if (sid == sid_ && state >= cricket::FS_COMPLETE &&
               state != cricket::FS_RESOURCE_RELEASED && !done_) {
      // Any state from FS_COMPLETE up, except a resource release, ends the wait; ended_state_ lets
      // Wait tell completion from other endings. done_ keeps the first ending.
      ended_state_ = state;
      done_ = true;
      cv_.notify_all();
    }
  }

  void OnFileShareRequestReceived(const std::string& share_id, const buzz::Jid&, int,
                                  const std::string& name, int, bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sync later looks for the stored database under this name in the accept folder.
    if (share_id == sid_) file_name_ = name;
  }

  // Music items of the hub's offer go to an AdtsSink on `out`.
  void Setup(cricket::NorvoMediaStreamSessionClient* client, FILE* out) {
    // Each music item of an offer gets its own AdtsSink with the item's rate and channels. Its
    // byte count feeds OnBytes, and its result lands in song_ when the sink is deleted.
    client->set_music_sink(
        [this, out](const std::string&, const cricket::FileShareManifest::Item& item) {
          return std::unique_ptr<talk_base::StreamInterface>(std::make_unique<AdtsSink>(
              out, item.samplerate, item.channels, [this](size_t n) { OnBytes(n); },
              [this](const SongResult& result) {
                std::lock_guard<std::mutex> lock(mutex_);
                song_ = result;
              }));
        });
  }

  void SessionEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ended_ = true;
    cv_.notify_all();
  }

  // The folder handed to AcceptFileShare; RunDeviceStream sets it before the session starts.
  void set_folder(const std::string& folder) { folder_ = folder; }

  // Waits for the end of the transfer; false (with the reason printed) when it did not succeed.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The idle limit counts from last_, which every Touch moves; a wake-up before that loops like
    // in DeviceHost::Wait.
    while (!done_ && !session_ended_) {
      if (cv_.wait_until(lock, last_ + std::chrono::seconds(kIdleSeconds)) ==
              std::cv_status::timeout &&
          Clock::now() >= last_ + std::chrono::seconds(kIdleSeconds)) {
        break;
      }
    }
    // FailLocked also sets done_, so a refusal is reported here before the done_ test.
    if (!error_.empty()) {
      std::fprintf(stderr, "norvo device: %s\n", error_.c_str());
      return false;
    }
    if (!done_) {
      // Reasons are tested in this order: sign-in, then hub, then offer; past all three the
      // transfer has simply gone quiet.
      std::fprintf(stderr, "norvo device: %s\n",
                   !signed_in_    ? "the sign-in failed"
                   : hub_.empty() ? "no hub is online for this account"
                   : sid_.empty() ? "the hub offered no session"
                                  : "the transfer stalled");
      return false;
    }
    if (ended_state_ != cricket::FS_COMPLETE) {
      std::fprintf(stderr, "norvo device: the session ended in state %d\n", ended_state_);
      return false;
    }
    return true;
  }

  // The song's summary; false when its framing was broken.
  bool ReportSong() {
    std::lock_guard<std::mutex> lock(mutex_);
    // song_ stays empty until the sink has been deleted, and then it counts as not well formed.
    if (!song_ || !song_->well_formed) {
      std::fprintf(stderr, "norvo device: the song stream is not well formed%s%s\n",
                   song_ ? ": " : "", song_ ? song_->error.c_str() : "");
      return false;
    }
    // All times are measured from started_, which SendFirstLocked sets when the request goes out.
    // The rate uses only the span from first to last byte: 500000 bytes over 2 seconds gives 2000
    // kb/s, and a span of zero prints 0.
    const double total = std::chrono::duration<double>(last_byte_ - started_).count();
    const double first = std::chrono::duration<double>(first_byte_ - started_).count();
    const double transfer = std::chrono::duration<double>(last_byte_ - first_byte_).count();
    std::fprintf(report_,
                 "first audio byte after %.0f ms (offer after %.0f ms)\n"
                 "received %llu bytes, %llu frames, %.1f s of audio in %.2f s (%.0f kb/s)\n",
                 first * 1000, std::chrono::duration<double>(offered_ - started_).count() * 1000,
                 static_cast<unsigned long long>(bytes_),
                 static_cast<unsigned long long>(song_->frames), song_->seconds, total,
                 transfer > 0 ? bytes_ * 8 / 1000.0 / transfer : 0.0);
    return true;
  }

  // Both accessors lock because the values are written on the client thread.
  std::string checksum() {
    std::lock_guard<std::mutex> lock(mutex_);
    return checksum_;
  }
  std::string file_name() {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_name_;
  }

 private:
  // Callers hold mutex_.
  void Touch() {
    last_ = Clock::now();
    cv_.notify_all();
  }
  // Callers hold mutex_; a failure also ends Wait.
  void FailLocked(const std::string& why) {
    error_ = why;
    done_ = true;
    cv_.notify_all();
  }
  void SendFirstLocked() {
    // Sign-in and hub discovery can both arrive here, and a call before set_client sends nothing.
    // started_ is reset so that every timing counts from the request.
    if (sent_ || !client_) return;
    sent_ = true;
    started_ = Clock::now();
    if (options_.play) {
      // The URI is placed between single quotes; RunDeviceStream turns away a URI that contains
      // one.
      client_->SendNHubMessage(hub_, "get",
                               "{'action':'play', 'category':'music','control':'start','uri':'" +
                                   options_.uri + "', 'start':'" + std::to_string(options_.start) +
                                   "', 'need_preview': '0' }");
    } else {
      client_->SendNHubMessage(hub_, "get", "{'action':'probe'}");
    }
  }
  void OnBytes(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    // The first call marks the time of the first audio byte.
    if (bytes_ == 0) first_byte_ = now;
    bytes_ += n;
    last_byte_ = now;
    Touch();
    // The running kB count is shown only when the report goes to standard error and that is a
    // terminal; the carriage return rewrites one line.
    if (isatty(2) && report_ == stderr) {
      std::fprintf(stderr, "\r%llu kB", static_cast<unsigned long long>(bytes_ / 1000));
    }
  }

  const Options options_;
  FILE* report_;
  NorvoCoreClient* client_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string hub_, sid_, folder_, checksum_, file_name_, error_;
  bool signed_in_ = false, sent_ = false, done_ = false, session_ended_ = false;
  int ended_state_ = 0;
  std::optional<SongResult> song_;  // once the session has let go of the song's sink
  uint64_t bytes_ = 0;
  // last_ starts at construction, so the first idle window counts from then.
  Clock::time_point started_, offered_, first_byte_, last_byte_, last_ = Clock::now();
};

bool ParseOptions(int argc, char** argv, Options* options) {
  // argv[0] picks play; anything else is sync.
  options->play = std::strcmp(argv[0], "play") == 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
      if (i + 1 >= argc) return false;
      const std::string value = argv[++i];
      if (arg == "--jid") {
        options->jid = value;
      } else if (arg == "--token") {
        options->token = value;
      } else if (arg == "--password") {
        options->password = value;
      } else if (arg == "--hub") {
        options->hub = value;
      } else if (arg == "--out") {
        options->out = value;
      } else if (arg == "--start" && options->play) {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || n < 0 || n > 86400) return false;
        options->start = static_cast<int>(n);
      } else {
        return false;
      }
    } else if (options->play && options->uri.empty()) {
      options->uri = arg;
    } else {
      return false;
    }
  }
  // Exactly one of token and password is required, and play needs a URI; sync takes no positional
  // argument.
  return !options->jid.empty() && options->token.empty() != options->password.empty() &&
         (!options->play || !options->uri.empty());
}

}  // namespace

int RunDeviceStream(int argc, char** argv) {
  // --help is only recognized as the first argument.
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    PrintStreamUsage(stdout);
    return 0;
  }
  Options options;
  if (!ParseOptions(argc, argv, &options) || (options.uri.find('\'') != std::string::npos)) {
    PrintStreamUsage(stderr);
    return 2;
  }
  FILE* out = nullptr;
  if (options.play) {
    // The output is opened before signing in. For sync, out stays null and --out names the
    // database target instead.
    out = options.out.empty() ? stdout : std::fopen(options.out.c_str(), "wb");
    if (!out) {
      std::fprintf(stderr, "norvo device play: cannot write %s\n", options.out.c_str());
      return 1;
    }
  }
  FILE* report = options.play && options.out.empty() ? stderr : stdout;
  // The file offer is stored in a private folder first.
  char folder_template[] = "/tmp/norvo-device-XXXXXX";
  // mkdtemp fills in the X's of folder_template in place; folder points into that local array.
  const char* folder = mkdtemp(folder_template);
  if (!folder) {
    std::fprintf(stderr, "norvo device: cannot make a temporary folder\n");
    return 1;
  }

  NorvoGlobalContext::Init(static_cast<NorvoAppRole>(0));
  // Unlike probe and browse, no --name option: the device name and random resource are set
  // directly.
  NorvoGlobalContext::Instance()->deviceName = "norvo device tool";
  StreamHost host(options, report);
  host.set_folder(folder);
  NorvoCoreClient client(&host, options.jid.c_str());
  client.SetResource("norvo-device-" + std::to_string(talk_base::CreateRandomId()));
  // Accepted files are stored in the private folder; the stream setup gives each music item an
  // AdtsSink writing to out.
  client.SetAcceptFolder(folder);
  client.SetStreamClientSetup(
      [&host, out](cricket::NorvoMediaStreamSessionClient* c) { host.Setup(c, out); });
  host.set_client(&client);
  const bool with_token = !options.token.empty();
  const std::string secret = with_token ? options.token : options.password;
  std::thread session([&] {
    client.Start(options.jid.c_str(), secret.c_str(), with_token ? 2 : 0);
    host.SessionEnded();
  });
  bool ok = host.Wait();
  client.LogOut();
  session.join();

  if (options.play) {
    // The song summary is read only after the session thread has been joined.
    if (ok) ok = host.ReportSong();
    if (out != stdout) std::fclose(out);
  } else if (ok) {
    const std::string name = host.file_name();
    // The database is stored under its offered name in the private folder, then moved to --out or
    // to that name in the current folder. Its MD5 is compared with the probe's checksum ignoring
    // case, and an empty digest fails.
    const std::string stored = std::string(folder) + "/" + name;
    const std::string target = options.out.empty() ? name : options.out;
    if (name.empty() || !talk_base::Filesystem::MoveFile(stored, target)) {
      std::fprintf(stderr, "norvo device sync: cannot store the database as %s\n", target.c_str());
      ok = false;
    } else {
      const std::string digest = talk_base::MD5::HexOfFile(target);
      const std::string checksum = host.checksum();
      std::fprintf(report, "database: %s, md5 %s, probe checksum %s\n", target.c_str(),
                   digest.c_str(), checksum.c_str());
      if (strcasecmp(digest.c_str(), checksum.c_str()) != 0 || digest.empty()) {
        std::fprintf(stderr, "norvo device sync: the digest differs from the probe's checksum\n");
        ok = false;
      }
    }
  }
  // Runs after every branch: it deletes the file left under its offered name in the folder, then
  // the folder itself.
  talk_base::Filesystem::DeleteFile(std::string(folder) + "/" + host.file_name());
  talk_base::Filesystem::DeleteEmptyFolder(folder);
  return ok ? 0 : 1;
}

}  // namespace norvo_tool
