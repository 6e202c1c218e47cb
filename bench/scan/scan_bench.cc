// bench_scan: the library at real size. Generates a tree of 4-minute MP3 songs (CBR and VBR,
// 128 to 320 kb/s, UTF-16 ID3v2.3 tags, a ~300 KB JPEG cover on every second song, 10 songs per
// album folder) and prints, for a full rebuild, an unchanged rescan and a rescan after 1% of the
// files changed: wall time, CPU time, songs per second and peak memory. Every phase runs in a
// process of its own, so its CPU time and peak memory are its own.
//
//   bench_scan [--songs N] [--distinct K] [--cache DIR] [--workers N] [--runs N]
//
// N songs (default 1500); trees above 5,000 songs hard-link their songs to K (default 60)
// distinct tagged files. Trees are made once under DIR (default: the build folder's
// bench-cache) and reused; a warm-up rebuild fills the file cache before timing.
// bench/scan/minidlna_compare.sh times minidlna's full scan of the same tree.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoMediaDBManager.h"
#include "client-core/NorvoMediaDBScannerThread.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSongsPerAlbum = 10;
constexpr int kAlbumsPerArtist = 10;
constexpr int kLinkAbove = 5000;
constexpr int kBaseSongs = 24;

struct Options {
  int songs = 1500;
  int distinct = 60;
  int workers = 0;
  int runs = 2;
  std::string cache = NORVO_BENCH_CACHE;
};

bool Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) == 0) return true;
  std::fprintf(stderr, "bench_scan: failed: %s\n", cmd.c_str());
  return false;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The encoded audio the songs share: 4 minutes of pink noise over a tone, at mixed bit rates.
bool MakeBaseSongs(const std::string& dir) {
  fs::create_directories(dir);
  for (int i = 0; i < kBaseSongs; ++i) {
    const std::string out = dir + "/" + std::to_string(i) + ".mp3";
    if (fs::exists(out)) continue;
    static const char* const kRates[] = {"-b:a 128k", "-b:a 160k", "-b:a 192k", "-b:a 256k",
                                         "-b:a 320k", "-q:a 0",    "-q:a 2",    "-q:a 4"};
    const std::string cmd =
        std::string(NORVO_FFMPEG) +
        " -hide_banner -loglevel error -nostdin -f lavfi -i "
        "\"anoisesrc=d=240:c=pink:r=44100:a=0.15\" -f lavfi -i "
        "\"sine=f=" +
        std::to_string(220 + 30 * i) +
        ":d=240:r=44100\" -filter_complex amix=inputs=2 -ac 2 -c:a libmp3lame " + kRates[i % 8] +
        " -id3v2_version 0 -write_id3v1 0 -y '" + out + ".tmp.mp3'";
    std::fprintf(stderr, "bench_scan: encoding %s\n", out.c_str());
    if (!Run(cmd)) return false;
    fs::rename(out + ".tmp.mp3", out);
  }
  return true;
}

bool MakeCover(const std::string& path) {
  if (fs::exists(path)) return true;
  return Run(std::string(NORVO_FFMPEG) +
             " -hide_banner -loglevel error -nostdin -f lavfi -i "
             "\"testsrc2=s=1000x1000,noise=alls=40:allf=t\" -frames:v 1 -q:v 10 -y '" +
             path + "'");
}

// A song file: a UTF-16 ID3v2.3 tag (with the cover when given) followed by base audio.
void WriteSong(const std::string& path, int n, const std::string& audio, const std::string& cover,
               const std::string& title_suffix) {
  TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(TagLib::String::UTF16);
  TagLib::ID3v2::Tag tag;
  const int album = n / kSongsPerAlbum;
  tag.setTitle(TagLib::String("Morceau n°" + std::to_string(n) + " – ça" + title_suffix,
                              TagLib::String::UTF8));
  tag.setArtist(
      TagLib::String("Артист " + std::to_string(album / kAlbumsPerArtist), TagLib::String::UTF8));
  tag.setAlbum(TagLib::String("アルバム " + std::to_string(album), TagLib::String::UTF8));
  tag.setTrack(static_cast<unsigned>(n % kSongsPerAlbum + 1));
  if (n % 2 == 0) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame();  // the tag owns it
    frame->setMimeType("image/jpeg");
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size())));
    tag.addFrame(frame);
  }
  const TagLib::ByteVector rendered = tag.render(TagLib::ID3v2::v3);
  std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
  out.write(rendered.data(), rendered.size());
  out.write(audio.data(), static_cast<std::streamsize>(audio.size()));
  out.close();
  fs::rename(path + ".tmp", path);
}

std::string SongPath(const std::string& tree, int n) {
  const int album = n / kSongsPerAlbum;
  return tree + "/Artist " + std::to_string(album / kAlbumsPerArtist) + "/Album " +
         std::to_string(album) + "/" + std::to_string(n % kSongsPerAlbum + 1) + " Song.mp3";
}

bool Linked(const Options& o) { return o.songs > kLinkAbove; }

std::string TreeDir(const Options& o) {
  return o.cache + "/scan-" + std::to_string(o.songs) +
         (Linked(o) ? "-linked" + std::to_string(o.distinct) : std::string());
}

bool MakeTree(const Options& o) {
  const std::string tree = TreeDir(o);
  if (fs::exists(tree + "/.complete")) return true;
  const std::string base = o.cache + "/base";
  if (!MakeBaseSongs(base) || !MakeCover(o.cache + "/cover.jpg")) return false;
  std::vector<std::string> audio;
  for (int i = 0; i < kBaseSongs; ++i)
    audio.push_back(ReadAll(base + "/" + std::to_string(i) + ".mp3"));
  const std::string cover = ReadAll(o.cache + "/cover.jpg");
  std::fprintf(stderr, "bench_scan: cover %zu bytes; writing %d songs in %s\n", cover.size(),
               o.songs, tree.c_str());
  fs::remove_all(tree);
  fs::remove_all(tree + "-pool");
  const std::string pool = tree + "-pool";  // outside the tree: not songs of the library
  if (Linked(o)) {
    fs::create_directories(pool);
    for (int i = 0; i < o.distinct; ++i) {
      WriteSong(pool + "/" + std::to_string(i) + ".mp3", i, audio[i % kBaseSongs], cover, "");
    }
  }
  for (int n = 0; n < o.songs; ++n) {
    const std::string path = SongPath(tree, n);
    fs::create_directories(fs::path(path).parent_path());
    if (Linked(o)) {
      fs::create_hard_link(pool + "/" + std::to_string(n % o.distinct) + ".mp3", path);
    } else {
      WriteSong(path, n, audio[n % kBaseSongs], cover, "");
    }
  }
  std::ofstream(tree + "/.complete") << "ok\n";
  return true;
}

// Changes 1% of the songs: new tags (a linked tree points them at other pool files).
void ChangeOnePercent(const Options& o, int round) {
  const std::string tree = TreeDir(o);
  const int step = 100;
  std::string cover;
  std::string audio;
  if (!Linked(o)) {
    cover = ReadAll(o.cache + "/cover.jpg");
    audio = ReadAll(o.cache + "/base/0.mp3");
  }
  for (int n = round % step; n < o.songs; n += step) {
    const std::string path = SongPath(tree, n);
    if (Linked(o)) {
      fs::remove(path);
      fs::create_hard_link(tree + "-pool/" + std::to_string((n + round + 1) % o.distinct) + ".mp3",
                           path);
    } else {
      WriteSong(path, n, audio, cover, " (" + std::to_string(round) + ")");
    }
  }
}

struct Measure {
  double wall = 0;
  double cpu = 0;
  long peak_kb = 0;
  bool ok = false;
  int songs = 0;
  int read = 0;
  bool unchanged = false;
};

// Runs `body` in a child process; its CPU time and peak memory come from wait4.
Measure InChild(const std::function<void(Measure*)>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measure m;
    body(&m);
    const ssize_t w = write(fds[1], &m, sizeof(m));
    _exit(w == static_cast<ssize_t>(sizeof(m)) ? 0 : 1);
  }
  close(fds[1]);
  Measure m;
  const ssize_t r = read(fds[0], &m, sizeof(m));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (r != static_cast<ssize_t>(sizeof(m))) m.ok = false;
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.cpu =
      ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  m.peak_kb = ru.ru_maxrss;
  return m;
}

Measure Rescan(const Options& o, const std::string& db_path, bool full) {
  return InChild([&](Measure* m) {
    NorvoGlobalContext::Init(NorvoAppRole_Hub);
    NorvoGlobalSetting* settings = NorvoGlobalContext::Instance();
    settings->publicFolderList->clear();
    settings->publicFolderList->push_back(TreeDir(o));
    NorvoMediaDBScannerThread scanner;
    scanner.SetSettings(settings);
    scanner.SetDatabasePath(db_path);
    scanner.SetFullRebuild(full);
    scanner.Start();
    scanner.Wait();
    m->ok = scanner.Succeeded();
    m->songs = scanner.SongCount();
    m->read = scanner.FilesRead();
    m->unchanged = scanner.Unchanged();
  });
}

double CpuNow() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Where a full rebuild's time goes, each part alone on one thread over the first songs.
void PrintParts(const Options& o) {
  InChild([&](Measure*) {
    const int n = std::min(o.songs, 1500);
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) paths.push_back(SongPath(TreeDir(o), i));
    double t = CpuNow();
    for (const std::string& p : paths) {
      norvo::NorvoMediaItem item;
      NorvoWinUtilities::RetrieveCriticalMediaInfo(&item, p, nullptr);
    }
    const double ffmpeg = CpuNow() - t;
    t = CpuNow();
    for (const std::string& p : paths) {
      TagLib::FileRef ref(p.c_str(), false);
      if (!ref.isNull() && ref.tag() != nullptr) (void)ref.tag()->title();
    }
    const double taglib = CpuNow() - t;
    NorvoGlobalSetting settings;
    settings.iMediaStreamFileMaxSizeBytes = NORVO_MAX_MUSIC_FILE_SIZE_MB * 1024 * 1024;
    settings.iMediaStreamFileMinDuration = NORVO_MIN_MUSIC_DURATION_SEC;
    settings.publicFolderList = std::make_unique<std::list<std::string>>();
    settings.publicFolderList->push_back(TreeDir(o));
    std::list<norvo::NorvoMediaItem*> items;
    int songs = 0;
    int folders = 0;
    NorvoWinUtilities::ScanAndBuildMediaItemList("", &items, nullptr, &settings, &songs, &folders);
    const std::string db_path = o.cache + "/parts.db";
    fs::remove(db_path);
    t = CpuNow();
    const auto w0 = std::chrono::steady_clock::now();
    {
      NorvoMediaDBManager db(db_path);
      db.Open();
      db.RebuildMediaDB(items);
    }
    const double sqlite = CpuNow() - t;
    const double sqlite_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    norvo::DeleteMediaItems(&items);
    fs::remove(db_path);
    std::printf(
        "parts alone, one thread: %d songs: ffmpeg %.3f ms/song, taglib %.3f ms/song; "
        "writing %d rows: cpu %.3f s, wall %.3f s\n",
        n, 1000 * ffmpeg / n, 1000 * taglib / n, songs + folders, sqlite, sqlite_wall);
    std::fflush(stdout);
  });
}

void Print(const char* what, const Measure& m) {
  std::printf(
      "%-26s %s wall %7.3f s  cpu %7.3f s  %7.0f songs/s  %7.0f songs/cpu-s  peak %6.1f MB"
      "  (%d songs, %d files read%s)\n",
      what, m.ok ? "  " : "FAILED", m.wall, m.cpu, m.songs / m.wall,
      m.cpu > 0 ? m.songs / m.cpu : 0.0, m.peak_kb / 1024.0, m.songs, m.read,
      m.unchanged ? ", file untouched" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--songs") o.songs = std::atoi(argv[i + 1]);
    if (a == "--distinct") o.distinct = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--cache") o.cache = argv[i + 1];
    if (a == "--workers") o.workers = std::atoi(argv[i + 1]);
    if (a == "--runs") o.runs = std::max(1, std::atoi(argv[i + 1]));
  }
  av_log_set_level(AV_LOG_QUIET);
  // The tree is made in a child too: the phases' processes must not inherit its memory.
  if (!InChild([&](Measure* m) { m->ok = MakeTree(o); }).ok) return 1;
  NorvoWinUtilities::SetMediaScanWorkers(o.workers);
  const std::string db_dir = o.cache + "/db-" + std::to_string(o.songs);
  fs::create_directories(db_dir);
  const std::string db_path = db_dir + "/NorvoMedia.db";
  std::printf("tree: %s (%d songs%s)\n", TreeDir(o).c_str(), o.songs,
              Linked(o) ? ", hard links" : "");

  Print("warm-up full rebuild", Rescan(o, db_path, true));
  Measure best;
  for (int r = 0; r < o.runs; ++r) {
    const Measure m = Rescan(o, db_path, true);
    Print("full rebuild", m);
    if (r == 0 || m.wall < best.wall) best = m;
  }
  Print("unchanged rescan", Rescan(o, db_path, false));
  ChangeOnePercent(o, static_cast<int>(std::time(nullptr) % 50));
  Print("rescan after 1% changed", Rescan(o, db_path, false));
  Print("best full rebuild", best);
  PrintParts(o);
  return 0;
}
