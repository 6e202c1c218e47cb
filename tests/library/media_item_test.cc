// The item record, the uri check that guards every query, and the browse reply body.
#include <gtest/gtest.h>

#include <sstream>

#include "client-core/NorvoBrowseReply.h"
#include "client-core/NorvoMediaItem.h"

namespace {

using norvo::NorvoMediaItem;

// One check covers every numeric field: OR-ing them gives 0 only if each is 0. SetFolder(true)
// alone switches Type to "dir".
TEST(MediaItemTest, NewItemIsAnInvalidFileWithNothingSet) {
  NorvoMediaItem item;
  EXPECT_EQ(item.Type(), "file");
  EXPECT_FALSE(item.IsValid());
  EXPECT_FALSE(item.IsFolder());
  EXPECT_EQ(item.BitRate() | item.SampleRate() | item.Duration() | item.Size() | item.NChannels() |
                item.NumSongs() | item.NumDirs(),
            0);
  EXPECT_TRUE(item.Name().empty() && item.Uri().empty() && item.Path().empty());
  EXPECT_TRUE(item.Artist().isEmpty() && item.Album().isEmpty() && item.Title().isEmpty());
  item.SetFolder(true);
  EXPECT_EQ(item.Type(), "dir");
}

// A uri must be exactly 32 characters from 0-9 and a-f. The rejected cases each break one part of
// that rule: one character too short or too long, upper case, a quote in the last place, SQL-like
// text padded to 32 characters, and a letter past f in the first place.
TEST(MediaItemTest, OnlyThirtyTwoLowerCaseHexDigitsAreUris) {
  struct Case {
    const char* uri;
    bool valid;
  } cases[] = {
      {"d41d8cd98f00b204e9800998ecf8427e", true},
      {"0123456789abcdef0123456789abcdef", true},
      {"", false},
      {"d41d8cd98f00b204e9800998ecf8427", false},    // 31 digits
      {"d41d8cd98f00b204e9800998ecf8427e0", false},  // 33 digits
      {"D41D8CD98F00B204E9800998ECF8427E", false},   // upper case
      {"d41d8cd98f00b204e9800998ecf8427'", false},
      {"' OR 1=1 --                     ", false},
      {"g41d8cd98f00b204e9800998ecf8427e", false},
  };
  // Streaming the uri names the failing case.
  for (const Case& c : cases) EXPECT_EQ(norvo::IsValidMediaUri(c.uri), c.valid) << c.uri;
  // A NUL inside the text must not end the check early.
  EXPECT_FALSE(norvo::IsValidMediaUri(std::string("d41d8cd98f00b204\0e9800998ecf8427e", 33)));
}

// Returns a heap item the caller owns; the test below frees it through DeleteMediaItems.
NorvoMediaItem* Folder(const std::string& name, int dirs, int songs, const std::string& uri) {
  auto* item = new NorvoMediaItem();
  item->SetFolder(true);
  item->SetName(name);
  item->SetNumDirs(dirs);
  item->SetNumSongs(songs);
  item->SetUriUtf8(uri);
  return item;
}

// Fixed audio fields, so the expected body can spell them out: 128000, 44100, length 215 and size
// 4194304. The artist text is passed in already encoded and appears in the body as given.
NorvoMediaItem* Song(const std::string& name, const std::string& artist, const std::string& uri) {
  auto* item = new NorvoMediaItem();
  item->SetName(name);
  item->SetBitRate(128000);
  item->SetSampleRate(44100);
  item->SetArtistB64(artist);
  item->SetDuration(215);
  item->SetSize(4194304);
  item->SetUriUtf8(uri);
  return item;
}

// Folders carry type, num-dirs and num-songs; songs carry audio fields and the artist, album and
// title texts, but no type. Empty tags appear as ''. In the last case a uri that fails the check
// is replaced by an empty one, while the reply stays ok.
TEST(BrowseReplyTest, BodyIsExactlyTheDeviceFormat) {
  const std::string u0 = "00000000000000000000000000000000";
  const std::string u1 = "11111111111111111111111111111111";
  const std::string u2 = "22222222222222222222222222222222";
  struct Case {
    std::list<NorvoMediaItem*> items;
    std::string uri;
    std::string body;
  } cases[] = {
      {{Folder("QjE=", 0, 3, u1), Song("QjI=", "QjM=", u2)},
       u0,
       "{'action':'browse','reply':'ok','category':'music', 'uri': '" + u0 +
           "', 'list':[{'name':'QjE=','type':'dir','num-dirs':0,'num-songs':3,'uri':'" + u1 +
           "'},{'name':'QjI=','bitrate':128000,'samplerate':44100,'artist':'QjM=','album':'',"
           "'title':'','length':215,'size':4194304,'uri':'" +
           u2 + "'}]}"},
      {{Song("QjI=", "", u2)},
       u1,
       "{'action':'browse','reply':'ok','category':'music', 'uri': '" + u1 +
           "', 'list':[{'name':'QjI=','bitrate':128000,'samplerate':44100,'artist':'','album':'',"
           "'title':'','length':215,'size':4194304,'uri':'" +
           u2 + "'}]}"},
      {{},
       u1,
       "{'action':'browse','reply':'ok','category':'music', 'uri': '" + u1 + "', 'list':[]}"},
      // A uri that could break the quoting is never echoed.
      {{},
       "x', 'reply':'no",
       "{'action':'browse','reply':'ok','category':'music', 'uri': '', 'list':[]}"},
  };
  // Non-const because DeleteMediaItems takes each case's list by pointer to free its items.
  for (Case& c : cases) {
    std::ostringstream out;
    NorvoWinUtilities::GenerateJsonMsg(c.items, c.uri, out);
    EXPECT_EQ(out.str(), c.body);
    norvo::DeleteMediaItems(&c.items);
  }
}

// Each maximal invalid part becomes U+FFFD, the three bytes in r. A well-started but truncated
// sequence is one part, so \xe2\x82 gives a single r. Bytes that cannot begin or continue a valid
// sequence give one r each: overlong \xc0\xaf, a surrogate, or a lead byte above U+10FFFF.
// U+10FFFF itself is kept.
TEST(MediaItemTest, InvalidUtf8BecomesOneReplacementCharacterPerMaximalPart) {
  const std::string r = "\xef\xbf\xbd";
  const struct {
    const char* label;
    std::string in, out;
  } cases[] = {
      {"ASCII", "song.mp3", "song.mp3"},
      {"valid multi-byte", "Ça – 東京 🎵", "Ça – 東京 🎵"},
      {"Latin-1 byte", "caf\xe9.mp3", "caf" + r + ".mp3"},
      {"lone continuation bytes",
       "a\x80\xbf"
       "b",
       "a" + r + r + "b"},
      {"truncated sequence", "\xe2\x82", r},
      {"truncated before ASCII", "\xf0\x9f\x8e.", r + "."},
      {"overlong slash", "\xc0\xaf", r + r},
      {"overlong three bytes", "\xe0\x80\xaf", r + r + r},
      {"surrogate", "\xed\xa0\x80", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"U+10FFFF itself", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"0xff", "\xff", r},
  };
  // The label names the failing case.
  for (const auto& c : cases) EXPECT_EQ(norvo::ToValidUtf8(c.in), c.out) << c.label;
}

}  // namespace
