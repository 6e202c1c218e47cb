/*
 * Builds the benchmark's music library and times streaming it. MakeLibrary renders one cover image
 * and encodes each song with the cover embedded, by running ffmpeg through the shell, and records
 * the song size range. It then scans the music folder into the hub database with a scanner thread
 * and adds synthetic rows through the database manager. Finally it streams every song once to
 * measure CPU and latency. It needs the global context initialised first, because it sets the
 * public folder list and reads the database path.
 */
#include "bench/stream/library_setup.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <vector>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaDBScannerThread.h"
#include "client-core/NorvoMediaItem.h"
#include "messaging/base/base64.h"
#include "messaging/base/md5.h"
#include "streaming/NorvoMediaStream.h"

namespace bench_stream {

namespace {

namespace fs = std::filesystem;

bool Run(const std::string& command) {
  // system runs the command through the shell; any nonzero status, a signal included, counts as
  // failure.
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "bench_stream: failed: %s\n", command.c_str());
  return false;
}

// Counts only the calling thread's CPU, so work the stream does on other threads is not included.
double ThreadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double WallMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// CPU seconds of reading the whole song stream, as the hub does for a device (which reads a first
// piece of 4 KiB, then pieces of 16 KiB); the wall time of opening it and of its first piece.
double TranscodeCpu(const std::string& path, double* open_ms, double* first_ms) {
  talk_base::NorvoMediaStream stream(path, 44100, 128, 2, 0);
  auto start_wall = std::chrono::steady_clock::now();
  const double start = ThreadCpu();
  if (!stream.Open(path, "rb", 0)) return -1;
  *open_ms = WallMs(start_wall);
  std::vector<char> buffer(4 * 1024);
  start_wall = std::chrono::steady_clock::now();
  size_t first = 0;
  // Read can succeed with zero bytes, so it is repeated until the first piece arrives; first_ms
  // covers that wait.
  while (first == 0) {
    if (stream.Read(buffer.data(), buffer.size(), &first, nullptr) != talk_base::SR_SUCCESS) {
      return -1;
    }
  }
  *first_ms = WallMs(start_wall);
  buffer.resize(16 * 1024);
  // Reading stops at the first result other than SR_SUCCESS, whether end of stream or error, so
  // errors after the first piece still return a CPU time.
  for (;;) {
    size_t got = 0;
    const talk_base::StreamResult r = stream.Read(buffer.data(), buffer.size(), &got, nullptr);
    if (r != talk_base::SR_SUCCESS) break;
  }
  return ThreadCpu() - start;
}

// Rows of songs that are not on disk, 10 to an album, 10 albums to an artist, with texts as long
// as real tags.
void AddRows(int rows, const std::string& root) {
  NorvoMediaDBManager db;
  if (!db.Open()) return;
  std::list<norvo::NorvoMediaItem*> items;
  for (int n = 0; n < rows; ++n) {
    // For example, n = 257 gives album 25, artist 2 and the name "8 Song number 257 (Remastered
    // Version).mp3".
    const int album = n / 10, artist = album / 10;
    const std::string folder =
        root + "/Artist " + std::to_string(artist) + "/Album " + std::to_string(album);
    const std::string name = std::to_string(n % 10 + 1) + " Song number " + std::to_string(n) +
                             " (Remastered Version).mp3";
    auto* item = new norvo::NorvoMediaItem();
    item->SetName(name);
    // The path is stored Base64-encoded; the URI is the MD5 hex of the path, and the parent URI is
    // the MD5 hex of the folder, so the ten songs of an album share one parent.
    item->SetPath(talk_base::Base64::Encode(folder + "/" + name));
    item->SetUriUtf8(talk_base::MD5::Hex(folder + "/" + name));
    item->SetParentUriUtf8(talk_base::MD5::Hex(folder));
    item->SetBitRate(192);
    item->SetSampleRate(44100);
    item->SetNChannels(2);
    item->SetDuration(240);
    item->SetSize(5800000);
    item->SetValid(true);
    item->SetArtistB64(talk_base::Base64::Encode("The Artist Number " + std::to_string(artist)));
    item->SetAlbumB64(talk_base::Base64::Encode("An Album Called " + std::to_string(album)));
    item->SetTitleB64(talk_base::Base64::Encode("Song number " + std::to_string(n)));
    items.push_back(item);
  }
  db.UpdateMediaDB(items);
  // The items were allocated here with new and are freed after the update. If Open fails, no rows
  // are added.
  norvo::DeleteMediaItems(&items);
  db.Close();
}

}  // namespace

bool MakeLibrary(const std::string& music, int songs, int rows, Library* library) {
  fs::create_directories(music);
  // The cover is written to music's parent folder, not inside music.
  const std::string cover = music + "/../cover.jpg";
  const std::string ffmpeg = NORVO_FFMPEG " -hide_banner -loglevel error -nostdin ";
  if (!Run(ffmpeg + "-f lavfi -i \"testsrc2=s=1000x1000,noise=alls=40:allf=t\" -frames:v 1 " +
           "-q:v 10 -y '" + cover + "'")) {
    return false;
  }
  library->cover_bytes = fs::file_size(cover);
  // Songs cycle through these bit rates, and the tone rises 30 Hz per song; e.g. i = 7 encodes at
  // 192k over a 430 Hz tone.
  static const char* const kRates[] = {"128k", "160k", "192k", "256k", "288k"};
  for (int i = 0; i < songs; ++i) {
    const std::string path = music + "/Song " + std::to_string(i + 1) + ".mp3";
    std::fprintf(stderr, "bench_stream: encoding %s\n", path.c_str());
    // Pink noise over a tone: as hard to encode as music.
    if (!Run(ffmpeg + "-f lavfi -i \"anoisesrc=d=240:c=pink:r=44100:a=0.15\" -f lavfi -i " +
             "\"sine=f=" + std::to_string(220 + 30 * i) + ":d=240:r=44100\" -i '" + cover +
             "' -filter_complex \"[0:a][1:a]amix=inputs=2[a]\" -map \"[a]\" -map 2:v -ac 2 " +
             "-c:a libmp3lame -b:a " + kRates[i % 5] + " -c:v copy -id3v2_version 3 " +
             "-metadata title='Song " + std::to_string(i + 1) + "' -metadata artist='Bench' " +
             "-metadata:s:v comment='Cover (front)' -y '" + path + "'")) {
      return false;
    }
    const size_t size = fs::file_size(path);
    // min_song_bytes starts at 0, so the first song sets it instead of taking the minimum.
    library->min_song_bytes = i == 0 ? size : std::min(library->min_song_bytes, size);
    library->max_song_bytes = std::max(library->max_song_bytes, size);
    library->songs.push_back({path, talk_base::MD5::Hex(path)});
  }
  // The global public folder list is set to just this folder before the scan.
  NorvoGlobalContext::Instance()->publicFolderList->assign({music});
  {
    // The scanner's scope ends after Wait returns, before AddRows opens the database.
    NorvoMediaDBScannerThread scanner;
    scanner.Start();
    scanner.Wait();
  }
  AddRows(rows, "/home/someone/Music");
  // Counts the added rows, the scanned songs and one more row.
  library->rows = rows + songs + 1;
  library->db_bytes = fs::file_size(NorvoMediaDBManager::GetFullDBFilePath());
  for (const Song& song : library->songs) {
    double open_ms = 0, first_ms = 0;
    const double cpu = TranscodeCpu(song.path, &open_ms, &first_ms);
    library->open_ms.push_back(open_ms);
    library->first_read_ms.push_back(first_ms);
    // The timings were already pushed, so on failure open_ms and first_read_ms hold one more entry
    // than transcode_cpu.
    if (cpu < 0) {
      std::fprintf(stderr, "bench_stream: cannot open %s for streaming\n", song.path.c_str());
      return false;
    }
    library->transcode_cpu.push_back(cpu);
  }
  return true;
}

}  // namespace bench_stream
