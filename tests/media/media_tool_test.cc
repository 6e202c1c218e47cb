// `norvo transcode` and `norvo frames` as support and device developers use them: the real
// executable, run through the shell on generated songs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/media/media_fixtures.h"

namespace {

using media_test::Fixture;

// Exit status and standard output of one shell command; status stays -1 when the command could not
// be started or did not exit normally.
struct Result {
  int status = -1;
  std::string out;
};

// Runs the command through the shell via popen and collects stdout in 4096-byte chunks until end
// of file. Stderr is not captured, so callers redirect it when it must not show. pclose waits for
// the child, and WEXITSTATUS reduces its status to the exit code.
Result Shell(const std::string& command) {
  Result r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) r.out.append(chunk, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Path of the executable under test, taken from the NORVO_TOOL macro at build time.
const std::string kTool = NORVO_TOOL;

// Single quotes keep a path with spaces as one shell word.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// A 128 kb/s song whose frame headers all say "free format" (bit rate index 0): FFmpeg opens
// it, but cannot cut it into frames.
std::string FreeFormatSong() {
  const std::string missing = media_test::MissingFile();
  // The generated songs go in the directory of the path that MissingFile returns.
  const std::string dir = missing.substr(0, missing.rfind('/'));
  const std::string cbr = dir + "/cbr-no-xing.mp3";
  const std::string out = dir + "/free-format.mp3";
  // Makes a 6-second 440 Hz MP3 at a constant 128 kb/s with no ID3 tags and no Xing header, so the
  // file starts at a frame header and every frame has the same size.
  const Result made = Shell(
      "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i sine=frequency=440:duration=6 "
      "-c:a libmp3lame -b:a 128k -id3v2_version 0 -write_id3v1 0 -write_xing 0 " +
      Quote(cbr));
  EXPECT_EQ(made.status, 0);
  std::ifstream in(cbr, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t frames = 0;
  // Walks the file frame by frame while a sync word (11 set bits) starts the current offset;
  // frames counts the headers rewritten.
  for (size_t i = 0; i + 4 <= bytes.size(); ++frames) {
    auto* h = reinterpret_cast<unsigned char*>(&bytes[i]);
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0) break;
    // Bit 1 of the third header byte is the padding bit. Clearing the top four bits of that byte
    // sets the bit rate index to 0 and keeps the sample rate, padding and private bits.
    const size_t padding = (h[2] >> 1) & 1;
    h[2] &= 0x0f;
    // At 128 kb/s and 44.1 kHz a frame is 144*128000/44100 = 417 bytes by integer division, plus
    // one when padded, so i lands on the next header.
    i += 144 * 128000 / 44100 + padding;
  }
  // Six seconds give a few hundred frames; fewer than 100 means the walk stopped early.
  EXPECT_GT(frames, 100u);
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

// The tool writes exactly what a device receives, whatever the buffer size, and `frames`
// accepts it.
TEST(TranscodeToolTest, WritesTheDeviceStreamAndFramesAcceptsIt) {
  const std::string song = Fixture("s44.mp3");
  ASSERT_FALSE(song.empty());
  const std::vector<uint8_t> expected = media_test::StreamFile(song);
  const size_t frames = media_test::Parse(expected).frames.size();
  ASSERT_GT(frames, 100u);

  // The default buffer and two small ones; 10 is one above the 9 that BadArgumentsAndFiles
  // rejects.
  for (const char* buffer : {"", " --buffer 100", " --buffer 10"}) {
    SCOPED_TRACE(buffer);
    const Result bytes = Shell(kTool + " transcode" + buffer + " " + Quote(song));
    ASSERT_EQ(bytes.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.out.begin(), bytes.out.end()), expected);
  }

  // Pipes the tool into its own checker, which must then count the same frames that Parse found.
  const Result checked = Shell(kTool + " transcode " + Quote(song) + " | " + kTool + " frames");
  ASSERT_EQ(checked.status, 0) << checked.out;
  EXPECT_NE(checked.out.find("frame type=1 length="), std::string::npos);
  EXPECT_NE(checked.out.find("\nframes: " + std::to_string(frames) + "\n"), std::string::npos);
  EXPECT_NE(checked.out.find("first stamp: 0\n"), std::string::npos);
  // Stamps start at 0 and step by 23 per frame, so with 200 frames the last one is 199*23 = 4577.
  EXPECT_NE(checked.out.find("last stamp: " + std::to_string((frames - 1) * 23) + "\n"),
            std::string::npos);
  EXPECT_NE(checked.out.find("end marker last: yes\n"), std::string::npos);
  EXPECT_NE(checked.out.find("bytes after marker: 0\n"), std::string::npos);
  EXPECT_NE(checked.out.find("well formed"), std::string::npos);
}

TEST(TranscodeToolTest, StartPositionShiftsTheStamps) {
  // --start 30 makes the first stamp 30000, and --quiet leaves out the per-frame lines.
  const Result checked = Shell(kTool + " transcode --start 30 " + Quote(Fixture("tone.mp3")) +
                               " | " + kTool + " frames --quiet");
  ASSERT_EQ(checked.status, 0) << checked.out;
  EXPECT_NE(checked.out.find("first stamp: 30000\n"), std::string::npos) << checked.out;
  EXPECT_EQ(checked.out.find("frame type="), std::string::npos);
}

// Broken streams make `frames` say what is wrong and exit 1.
TEST(TranscodeToolTest, FramesRejectsMalformedStreams) {
  const std::string song = Quote(Fixture("s44.mp3"));
  // Each case feeds frames a damaged or foreign stream: one cut after 5000 bytes, one with three
  // extra bytes after the marker, plain text, and nothing at all.
  const struct {
    const char* what;
    std::string command;
    const char* says;
  } cases[] = {
      {"no end marker", kTool + " transcode " + song + " | head -c 5000", "malformed: "},
      {"bytes after the marker", "{ " + kTool + " transcode " + song + "; printf xyz; }",
       "bytes after marker: 3\n"},
      {"not a stream", "printf 'hello world, no frames here'", "malformed: unknown frame type"},
      {"empty input", "true", "malformed: no end marker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Shell(c.command + " | " + kTool + " frames --quiet");
    // Every rejection exits 1 and names the reason on stdout.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST(TranscodeToolTest, BadArgumentsAndFiles) {
  const std::string song = Quote(Fixture("s44.mp3"));
  // Usage errors exit 2 and unusable input files exit 1. Either way nothing reaches stdout, which
  // is checked with stderr sent to /dev/null.
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"", 2},
      {"--buffer 9 " + song, 2},  // the end marker could never be delivered
      {"--buffer lots " + song, 2},
      {"--start -1 " + song, 2},
      {"--start 99999999 " + song, 2},
      {"--frobnicate " + song, 2},
      {song + " " + song, 2},
      {Quote(media_test::MissingFile()), 1},
      {Quote(Fixture("text.mp3")), 1},
      {Quote(FreeFormatSong()), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Shell(kTool + " transcode " + c.args + " 2>/dev/null");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace
