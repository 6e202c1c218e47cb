/*
 * Checks that the share description's writer and reader agree. Descriptions written by
 * WriteShareDescription and parsed back from text compare equal, and one song has an exact
 * expected written form. Manifest items are read leniently: bad numbers become -1 or 0, and unsafe
 * names drop the item. Protocol URLs are picked by their name attribute, and refused descriptions
 * give a known error prefix and leave the output at its default value.
 */
#include <gtest/gtest.h>

#include <string>

#include "messaging/session/sharedescription.h"

namespace cricket {
namespace {

// The namespace the description element must carry; any other namespace is refused with "Unknown
// content type: ".
const char kShare[] = "http://www.google.com/session/share";

// A parse failure is reported with the text that failed, so a broken case is visible in the test
// output.
std::unique_ptr<buzz::XmlElement> Xml(const std::string& text) {
  auto e = buzz::XmlElement::ForStr(text);
  EXPECT_TRUE(e) << text;
  return e;
}

// Wraps the given manifest and protocol children in a description in the share namespace; an empty
// argument still yields a present, empty element, which the parser accepts.
std::string Description(const std::string& manifest, const std::string& protocol) {
  return std::string("<description xmlns='") + kShare + "'><manifest>" + manifest +
         "</manifest><protocol>" + protocol + "</protocol></description>";
}

TEST(ShareDescriptionTest, WrittenDescriptionsReadBackAsTheyWere) {
  struct Case {
    const char* what;
    FileShareDescription description;
  };
  FileShareDescription song;
  // The written form in WrittenFormOfASong shows how these arguments map: size, preview width and
  // height, bitrate, samplerate, channels and duration.
  song.manifest.AddMusic("song.mp3", 4711, 310, 240, 128000, 44100, 2, 241);
  song.supports_http = true;
  song.source_path = "/temporary/0123456789abcdef0123456789abcdef/";
  song.preview_path = "/temporary/fedcba9876543210fedcba9876543210/";
  FileShareDescription mixed;
  mixed.manifest.AddFile("notes.txt", 12);
  mixed.manifest.AddImage("cover.jpg", 300000, 16, 32768);
  // Size -1 is written as no size attribute, and a missing size reads back as -1, so it survives
  // the round trip.
  mixed.manifest.AddFolder("album", -1);
  // A name with a space must survive the trip as a plain file.
  mixed.manifest.AddFile("unknown size", -1);
  mixed.supports_http = true;
  mixed.source_path = "/temporary/a/";
  FileShareDescription no_http;
  // All numbers zero and no HTTP, so supports_http must read back false and empty paths stay
  // empty.
  no_http.manifest.AddMusic("x.mp3", 0, 0, 0, 0, 0, 0, 0);
  const Case cases[] = {{"song with preview", song},
                        {"file, image, folder, unknown size", mixed},
                        {"no http", no_http}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto xml = WriteShareDescription(c.description);
    // Through text, as it travels.
    auto reparsed = Xml(xml->Str());
    FileShareDescription back;
    std::string error;
    ASSERT_TRUE(ParseShareDescription(*reparsed, &back, &error)) << error;
    EXPECT_EQ(back, c.description) << xml->Str();
  }
}

TEST(ShareDescriptionTest, WrittenFormOfASong) {
  FileShareDescription d;
  // The ampersand checks escaping, which the expected text shows as &amp;.
  d.manifest.AddMusic("a&b.mp3", 10, 310, 240, 128000, 44100, 2, 241);
  // Size -1 must produce a file element with no size attribute.
  d.manifest.AddFile("size unknown", -1);
  d.supports_http = true;
  d.source_path = "/temporary/s/";
  EXPECT_EQ(WriteShareDescription(d)->Str(),
            std::string("<description xmlns=\"") + kShare +
                "\"><manifest><music size=\"10\" bitrate=\"128000\" samplerate=\"44100\" "
                "channels=\"2\" duration=\"241\"><name>a&amp;b.mp3</name><image width=\"310\" "
                "height=\"240\"/></music><file><name>size unknown</name></file></manifest>"
                "<protocol><http><url name=\"source-path\">/temporary/s/</url></http></protocol>"
                "</description>");
}

TEST(ShareDescriptionTest, ItemsAreReadLeniently) {
  struct Case {
    const char* what;
    const char* manifest;
    // Compared with the parsed item's operator==; a default Item has an empty name and marks
    // "nothing should be read".
    FileShareManifest::Item expected;  // name empty: no item
  };
  using Item = FileShareManifest::Item;
  // The cases mark these boundaries. An 8x8 image child is ignored and leaves a file or a song
  // with no preview size. A 32769-wide image child, or one with a single side, leaves a plain
  // file. A 16x17 image child turns the item into T_IMAGE. Sizes that are not a number or are
  // negative read as -1, while sizes above 32 bits are kept. Names that are empty or missing, or
  // that hold "..", "/" or "\", drop the item, except that "/" is allowed in song names.
  const Case cases[] = {
      {"small image child: a plain file",
       "<file size='5'><name>a</name><image width='8' "
       "height='8'/></file>",
       Item{FileShareManifest::T_FILE, "a", 5}},
      {"small image child on music: no preview size",
       "<music size='5' bitrate='1' samplerate='2' channels='3' duration='4'><name>m</name>"
       "<image width='8' height='8'/></music>",
       Item{FileShareManifest::T_MUSIC, "m", 5, 0, 0, 1, 2, 3, 4}},
      {"image child too large", "<file><name>a</name><image width='32769' height='20'/></file>",
       Item{FileShareManifest::T_FILE, "a", -1}},
      {"image child with one side", "<file><name>a</name><image width='20'/></file>",
       Item{FileShareManifest::T_FILE, "a", -1}},
      {"image", "<file><name>i</name><image width='16' height='17'/></file>",
       Item{FileShareManifest::T_IMAGE, "i", -1, 16, 17}},
      {"size not a number", "<file size='12abc'><name>a</name></file>",
       Item{FileShareManifest::T_FILE, "a", -1}},
      {"negative size", "<file size='-5'><name>a</name></file>",
       Item{FileShareManifest::T_FILE, "a", -1}},
      {"size beyond 4 GiB", "<file size='5000000000'><name>a</name></file>",
       Item{FileShareManifest::T_FILE, "a", 5000000000}},
      {"music numbers missing or bad",
       "<music bitrate='x' duration='99999999999'><name>m"
       "</name></music>",
       Item{FileShareManifest::T_MUSIC, "m", -1}},
      {"folder", "<folder size='3'><name>f</name></folder>",
       Item{FileShareManifest::T_FOLDER, "f", 3}},
      {"empty name skipped", "<file size='1'><name></name></file>", Item{}},
      {"no name skipped", "<file size='1'/>", Item{}},
      {"a path skipped", "<file><name>../../etc/passwd</name></file>", Item{}},
      {"a slash in a file name skipped", "<file><name>a/b.mp3</name></file>", Item{}},
      // A song is streamed, never stored under its name, and the hub names songs by the Base64
      // of their path, which may hold "/".
      {"a slash in a song name kept", "<music><name>L2EvYi5tcDM/+w==</name></music>",
       Item{FileShareManifest::T_MUSIC, "L2EvYi5tcDM/+w==", -1}},
      {"a song name of dot-dot skipped", "<music><name>..</name></music>", Item{}},
      {"a backslash skipped", "<file><name>a\\b</name></file>", Item{}},
      {"dot-dot skipped", "<folder><name>..</name></folder>", Item{}},
      {"unknown element skipped", "<link><name>x</name></link>", Item{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileShareDescription d;
    std::string error;
    // Every case has an empty protocol element, so the only effect checked besides the item is
    // that HTTP stays off.
    ASSERT_TRUE(ParseShareDescription(*Xml(Description(c.manifest, "")), &d, &error)) << error;
    if (c.expected.name.empty()) {
      // A skipped item must leave no item at all, not an item with an empty name.
      EXPECT_TRUE(d.manifest.empty());
    } else {
      ASSERT_EQ(d.manifest.size(), 1u);
      EXPECT_EQ(d.manifest.item(0), c.expected);
    }
    EXPECT_FALSE(d.supports_http);
  }
}

// The url elements are matched by their name attribute in any order, and an unknown name such as
// "other" is ignored.
TEST(ShareDescriptionTest, ProtocolPaths) {
  FileShareDescription d;
  std::string error;
  ASSERT_TRUE(ParseShareDescription(
      *Xml(Description("",
                       "<http><url name='preview-path'>/p/</url><url name='other'>/o/</url>"
                       "<url name='source-path'>/s/</url></http>")),
      &d, &error));
  EXPECT_TRUE(d.supports_http);
  EXPECT_EQ(d.source_path, "/s/");
  EXPECT_EQ(d.preview_path, "/p/");
}

// Each refused description must fail, give an error starting with the case's prefix, and reset the
// output.
TEST(ShareDescriptionTest, DescriptionsThatAreRefused) {
  struct Case {
    const char* what;
    std::string xml;
    const char* error_start;
  };
  const Case cases[] = {
      {"other namespace", "<description xmlns='urn:other'><manifest/><protocol/></description>",
       "Unknown content type: "},
      {"no manifest", std::string("<description xmlns='") + kShare + "'><protocol/></description>",
       "share description without"},
      {"no protocol", std::string("<description xmlns='") + kShare + "'><manifest/></description>",
       "share description without"},
      {"not a description",
       std::string("<manifest xmlns='") + kShare +
           "'><manifest/><protocol/>"
           "</manifest>",
       "share description without"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileShareDescription d;
    // Preset to a non-default value so the last check proves a refused parse clears the output to
    // a default-constructed description.
    d.supports_http = true;
    std::string error;
    EXPECT_FALSE(ParseShareDescription(*Xml(c.xml), &d, &error));
    // rfind with position 0 is a starts-with test: it returns 0 only when error begins with the
    // prefix.
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(d, FileShareDescription());
  }
}

}  // namespace
}  // namespace cricket
