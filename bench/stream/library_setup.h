// The library of the streaming benchmark: 4-minute MP3 songs of 3 to 9 MB, each with a ~300 KB
// JPEG cover in its tag, made by the ffmpeg command, scanned into the hub's database, which then
// gets tens of thousands of further rows (songs that are not on disk) so that a sync moves a
// database of real size.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench_stream {

struct Song {
  std::string path;
  std::string uri;
};

struct Library {
  std::vector<Song> songs;
  size_t min_song_bytes = 0, max_song_bytes = 0, cover_bytes = 0, db_bytes = 0;
  int rows = 0;
  double song_seconds = 240;
  // CPU seconds of a whole song's NorvoMediaStream (opening, transcoding and framing), one per
  // song.
  std::vector<double> transcode_cpu;
  // Wall milliseconds of opening each song's stream and of reading its first 4 KiB.
  std::vector<double> open_ms, first_read_ms;
};

// Makes `songs` songs under `music`, scans them into the user data folder's database, adds
// `rows` rows and times the transcoding of each song. False (with the reason printed) on failure.
bool MakeLibrary(const std::string& music, int songs, int rows, Library* library);

}  // namespace bench_stream
