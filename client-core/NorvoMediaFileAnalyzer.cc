#include "client-core/NorvoMediaFileAnalyzer.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "client-core/NorvoGlobalContext.h"
#include "messaging/base/base64.h"
#include "messaging/base/fileutils.h"
#include "messaging/base/logging.h"
#include "messaging/base/md5.h"

using norvo::NorvoMediaItem;

namespace NorvoWinUtilities {

namespace {

int MinDurationSeconds(const NorvoGlobalSetting* settings) {
  return settings != nullptr ? settings->iMediaStreamFileMinDuration : NORVO_MIN_MUSIC_DURATION_SEC;
}

int32_t ClampToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

struct FormatContextCloser {
  void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextCloser>;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Tags go into rows as Base64 of their UTF-8 text; an empty tag stays empty.
std::string TagToBase64(const TagLib::String& tag) {
  const std::string utf8 = tag.to8Bit(true);
  if (utf8.empty()) return std::string();
  return talk_base::Base64::Encode(utf8);
}

// Whether the file starts as MPEG audio usually does: an ID3v2 tag or a frame header (sync
// bits, a valid layer). Such files go to the MP3 demuxer directly instead of through FFmpeg's
// probing, which reads and scores ever larger buffers across a large tag.
bool StartsLikeMpegAudio(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  unsigned char head[3] = {0, 0, 0};
  if (f == nullptr || std::fread(head, 1, sizeof(head), f.get()) != sizeof(head)) return false;
  if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') return true;
  return head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && (head[1] & 0x06) != 0;
}

// The audio values of the first audio stream as the given demuxer (null: FFmpeg's probing)
// reads them; false when the file cannot be opened with it or holds no usable audio.
bool ReadAudioWith(const std::string& path, const AVInputFormat* format, SongFacts* facts) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), format, nullptr) < 0) {
    LOG(LS_VERBOSE) << "NorvoWinUtilities::RetrieveCriticalMediaInfo - Cannot open this file.";
    return false;  // FFmpeg frees the context on failure
  }
  FormatContext ctx(raw);
  if (avformat_find_stream_info(ctx.get(), nullptr) < 0) {
    LOG(LS_VERBOSE) << "NorvoWinUtilities::RetrieveCriticalMediaInfo - Couldn't find stream "
                       "information.";
    return false;
  }
  if (talk_base::LogMessage::Loggable(talk_base::LS_VERBOSE)) {
    LOG(LS_VERBOSE) << "NorvoWinUtilities::RetrieveCriticalMediaInfo - ===================== "
                       "Dump Media File LS_VERBOSE Start =============================";
    av_dump_format(ctx.get(), 0, path.c_str(), 0);
    LOG(LS_VERBOSE) << "NorvoWinUtilities::RetrieveCriticalMediaInfo - ===================== "
                       "Dump Media File LS_VERBOSE End =============================";
  }
  const AVStream* audio = nullptr;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      audio = ctx->streams[i];
      break;
    }
  }
  if (audio == nullptr) {
    LOG(LS_VERBOSE) << "NorvoWinUtilities::RetrieveCriticalMediaInfo - Didn't find a audio "
                       "stream.";
    return false;
  }
  const AVCodecParameters* par = audio->codecpar;
  // An unknown container duration counts as none at all: the file is too short to stream.
  facts->audio = true;
  facts->sample_rate = par->sample_rate;
  facts->bit_rate = ClampToInt32(par->bit_rate);
  facts->channels = par->ch_layout.nb_channels;
  facts->duration = ClampToInt32(ctx->duration > 0 ? ctx->duration / AV_TIME_BASE : 0);
  return true;
}

// MPEG audio goes to the MP3 demuxer first; whatever it cannot read (another container behind
// an MPEG-like start, a broken stream) gets FFmpeg's full probing as before.
bool ReadAudioFacts(const std::string& path, SongFacts* facts) {
  LOG(LS_VERBOSE) << "NorvoWinUtilities::RetrieveCriticalMediaInfo:File path: " << path;
  if (StartsLikeMpegAudio(path)) {
    static const AVInputFormat* const mp3 = av_find_input_format("mp3");
    SongFacts direct;
    if (mp3 != nullptr && ReadAudioWith(path, mp3, &direct) && direct.sample_rate > 0 &&
        direct.duration > 0) {
      *facts = direct;
      return true;
    }
  }
  *facts = SongFacts();
  if (ReadAudioWith(path, nullptr, facts)) return true;
  LOG(LS_WARNING) << "NorvoWinUtilities::RetrieveCriticalMediaInfo - no audio found in " << path;
  *facts = SongFacts();
  return false;
}

}  // namespace

int64_t MaxSongSizeBytes(const NorvoGlobalSetting* settings) {
  const int64_t max = settings != nullptr ? settings->iMediaStreamFileMaxSizeBytes
                                          : int64_t{NORVO_MAX_MUSIC_FILE_SIZE_MB} * 1024 * 1024;
  return max < 0 ? 0 : max;
}

bool HasMp3Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".mp3") == 0;
}

bool IsFileHidden(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return start < path.size() && path[start] == '.';
}

SongFacts ReadSongFacts(const std::string& path) {
  SongFacts facts;
  if (!ReadAudioFacts(path, &facts)) return facts;
  // The tags only; the audio values are FFmpeg's. TagLib's own audio properties are read (and
  // logged) only when they would be logged.
  const bool verbose = talk_base::LogMessage::Loggable(talk_base::LS_VERBOSE);
  TagLib::FileRef ref(path.c_str(), verbose, TagLib::AudioProperties::Average);
  if (!ref.isNull() && ref.tag() != nullptr) {
    const TagLib::Tag* tag = ref.tag();
    facts.title_b64 = TagToBase64(tag->title());
    facts.artist_b64 = TagToBase64(tag->artist());
    facts.album_b64 = TagToBase64(tag->album());
  }
  if (verbose && !ref.isNull() && ref.audioProperties() != nullptr) {
    const TagLib::AudioProperties* p = ref.audioProperties();
    LOG(LS_VERBOSE) << "NorvoWinUtilities::AnalyzeFile - TagLib: length " << p->lengthInSeconds()
                    << " s, bitrate " << p->bitrate() << " kb/s, sample rate " << p->sampleRate()
                    << ", channels " << p->channels();
  }
  return facts;
}

std::unique_ptr<NorvoMediaItem> MakeSongItem(const std::string& folder, const std::string& name,
                                             int64_t size, const SongFacts& facts,
                                             const NorvoGlobalSetting* settings) {
  if (!facts.audio) return nullptr;
  const int min_duration = MinDurationSeconds(settings);
  if (facts.duration < min_duration) {
    LOG(LS_INFO) << "NorvoWinUtilities::RetrieveCriticalMediaInfo - Duration is too short, will "
                    "be filtered away, min duration: "
                 << min_duration;
    return nullptr;
  }
  // Joined without normalisation: the uri is the digest of exactly this text.
  const std::string full_path = folder + "/" + name;
  auto item = std::make_unique<NorvoMediaItem>();
  item->SetSize(ClampToInt32(size));
  item->SetName(name);
  item->SetUriUtf8(talk_base::MD5::Hex(full_path));
  item->SetPath(talk_base::Base64::Encode(full_path));
  item->SetSampleRate(facts.sample_rate);
  item->SetBitRate(facts.bit_rate);
  item->SetNChannels(facts.channels);
  item->SetDuration(facts.duration);
  item->SetArtistB64(facts.artist_b64);
  item->SetAlbumB64(facts.album_b64);
  item->SetTitleB64(facts.title_b64);
  item->SetValid(true);
  return item;
}

bool RetrieveCriticalMediaInfo(NorvoMediaItem* item, const std::string& path,
                               const NorvoGlobalSetting* settings) {
  SongFacts facts;
  if (!ReadAudioFacts(path, &facts)) return false;
  item->SetSampleRate(facts.sample_rate);
  item->SetBitRate(facts.bit_rate);
  item->SetNChannels(facts.channels);
  item->SetDuration(facts.duration);
  LOG(LS_VERBOSE) << "NorvoWinUtilities::RetrieveCriticalMediaInfo - Sample rate = "
                  << item->SampleRate() << ", bitrate = " << item->BitRate()
                  << ", channels = " << item->NChannels() << ", duration = " << item->Duration()
                  << " seconds";
  const int min_duration = MinDurationSeconds(settings);
  if (item->Duration() < min_duration) {
    LOG(LS_INFO) << "NorvoWinUtilities::RetrieveCriticalMediaInfo - Duration is too short, will "
                    "be filtered away, min duration: "
                 << min_duration;
    return false;
  }
  return true;
}

std::unique_ptr<NorvoMediaItem> AnalyzeFile(const std::string& folder, const std::string& name_cp,
                                            const std::string& name_utf8,
                                            const NorvoGlobalSetting* settings) {
  // Paths are the file system's bytes on this platform: both name forms are the same text.
  (void)name_cp;
  const std::string full_path = folder + "/" + name_utf8;
  // Only regular files are opened: a FIFO or a device named .mp3 would block the scan or feed it
  // without end.
  struct stat st;
  const bool regular = stat(full_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const int64_t size = regular ? static_cast<int64_t>(st.st_size) : 0;
  const int64_t max_size = MaxSongSizeBytes(settings);
  if (size > max_size) {
    LOG(LS_INFO) << "NorvoWinUtilities::AnalyzeFile - File size exceeded the limitation: "
                 << max_size;
    return nullptr;
  }
  if (regular && HasMp3Extension(name_utf8)) {
    auto song = MakeSongItem(folder, name_utf8, size, ReadSongFacts(full_path), settings);
    if (song != nullptr) return song;
    LOG(LS_INFO) << "NorvoWinUtilities::AnalyzeFile:RetrieveCriticalMediaInfo returned false, "
                    "this item is invalid "
                 << full_path;
  }
  // Not a song: another extension, not a regular file, no audio or too short.
  auto item = std::make_unique<NorvoMediaItem>();
  item->SetSize(static_cast<int32_t>(size));
  item->SetName(name_utf8);
  return item;
}

bool ListFolderEntries(const std::string& path, std::vector<FolderEntry>* entries) {
  entries->clear();
  talk_base::DirectoryIterator it;
  if (!it.Iterate(path)) return false;
  const std::string prefix = path + "/";
  do {
    FolderEntry entry;
    entry.name = it.Name();
    entry.is_dir = it.IsDirectory();
    if (it.IsSymlink()) {
      struct stat st;
      entry.is_dir = stat((prefix + entry.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries->push_back(std::move(entry));
  } while (it.Next());
  return true;
}

void CountFolderEntries(const std::vector<FolderEntry>& entries, int* folders, int* songs) {
  *folders = 0;
  *songs = 0;
  for (const FolderEntry& entry : entries) {
    if (entry.is_dir) {
      ++*folders;
    } else if (HasMp3Extension(entry.name)) {
      ++*songs;
    } else {
      LOG(LS_VERBOSE) << "NorvoWinUtilities::CountSongsInFolder - This is not a valid mp3 file: "
                      << entry.name;
    }
  }
  LOG(LS_VERBOSE) << "NorvoWinUtilities::CountSongsInFolder, result = dir " << *folders << " file "
                  << *songs;
}

void CountSongsInFolder(const std::string& path, int* folders, int* songs) {
  std::vector<FolderEntry> entries;
  if (!ListFolderEntries(path, &entries)) {
    LOG(LS_INFO) << "NorvoWinUtilities::CountSongsInFolder - Cannot iterate this folder.";
  }
  CountFolderEntries(entries, folders, songs);
}

}  // namespace NorvoWinUtilities
