// The settings record, its defaults and accessors, and the text helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client-core/NorvoGlobalContext.h"
#include "client-core/NorvoThreadUtil.h"
#include "client-core/NorvoWinUtilities.h"

namespace {

using ::testing::ElementsAre;

// All tests share one settings record within the process, so each one starts with Init to reset
// it.
TEST(GlobalContextTest, HubRoleDefaultsAreTheFirstRunSettings) {
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  const NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(NorvoGlobalContext::IsImgPreviewEnabled());
  EXPECT_EQ(NorvoGlobalContext::GetPreviewImgWidth(), 310);
  EXPECT_EQ(NorvoGlobalContext::GetPreviewImgHeight(), 240);
  EXPECT_EQ(s->appRole, NorvoAppRole_Hub);
  EXPECT_EQ(s->iRescanNeeded, 1);
  EXPECT_EQ(s->iAutoLoginAtSysStartup, 1);
  EXPECT_EQ(s->iAutoLoginAtAppStartup, 0);
  EXPECT_EQ(s->iAllowFriendAccess, 0);
  EXPECT_EQ(s->iMaxConcurrentStreaming, 1);
  EXPECT_EQ(s->iMediaStreamFileMaxSizeBytes, 20971520);
  EXPECT_EQ(s->iMediaStreamFileMinDuration, 5);
  ASSERT_TRUE(s->publicFolderList);
  EXPECT_TRUE(s->publicFolderList->empty());
  EXPECT_FALSE(s->bAccountLinked);
  EXPECT_EQ(NorvoGlobalContext::GetHubId(), "");
  EXPECT_STREQ(NorvoGlobalContext::GetAppUserDataDir(), "");
}

TEST(GlobalContextTest, NonHubRoleLeavesHubOnlyDefaultsAtZero) {
  // A role given by number that is not the hub's role.
  NorvoGlobalContext::Init(static_cast<NorvoAppRole>(2));
  const NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // Without the hub role there is no folder list at all, and the hub-only defaults stay at zero.
  EXPECT_FALSE(s->publicFolderList);
  EXPECT_EQ(s->iRescanNeeded, 0);
  EXPECT_EQ(s->iAutoLoginAtSysStartup, 0);
  EXPECT_EQ(s->iMediaStreamFileMaxSizeBytes, 0);
  EXPECT_EQ(s->iMaxConcurrentStreaming, 1);
  // Folder edits without a list are refused rather than crashing.
  NorvoGlobalContext::AddPublicFolderLocation("/music");
  EXPECT_FALSE(s->publicFolderList);
}

TEST(GlobalContextTest, SecondInitResetsTheSameRecord) {
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalSetting* first = NorvoGlobalContext::Instance();
  first->hubName = "kitchen";
  first->publicFolderList->push_back("/music");
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  // Init reuses the same record and resets its fields in place, so pointers taken earlier stay
  // valid.
  EXPECT_EQ(NorvoGlobalContext::Instance(), first);
  EXPECT_EQ(first->hubName, "");
  EXPECT_TRUE(first->publicFolderList->empty());
}

TEST(GlobalContextTest, FolderListKeepsDuplicatesAndAnyRemovalAsksForARescan) {
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  NorvoGlobalContext::AddPublicFolderLocation("/a");
  NorvoGlobalContext::AddPublicFolderLocation("/b");
  NorvoGlobalContext::AddPublicFolderLocation("/a");
  EXPECT_THAT(*s->publicFolderList, ElementsAre("/a", "/b", "/a"));

  s->iRescanNeeded = 0;
  // The match is case-sensitive. Even when nothing is removed, the call still asks for a rescan.
  NorvoGlobalContext::RemovePublicFolderLocation("/A");  // case matters: nothing removed
  EXPECT_THAT(*s->publicFolderList, ElementsAre("/a", "/b", "/a"));
  EXPECT_EQ(s->iRescanNeeded, 1);

  s->iRescanNeeded = 0;
  NorvoGlobalContext::RemovePublicFolderLocation("/a");  // only the first entry goes
  EXPECT_THAT(*s->publicFolderList, ElementsAre("/b", "/a"));
  EXPECT_EQ(s->iRescanNeeded, 1);
}

TEST(GlobalContextTest, FlagSettersStoreZeroOrOne) {
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // Any nonzero value reads as on; the setters below store exactly 1 or 0.
  s->iAllowFriendAccess = 7;  // a stray value reads as on
  EXPECT_TRUE(NorvoGlobalContext::GetAllowFriendAccess());
  NorvoGlobalContext::SetAllowFriendAccess(true);
  NorvoGlobalContext::SetAutoLoginAtAppStartup(true);
  NorvoGlobalContext::SetAutoLoginAtSysStartup(false);
  EXPECT_EQ(s->iAllowFriendAccess, 1);
  EXPECT_EQ(s->iAutoLoginAtAppStartup, 1);
  EXPECT_EQ(s->iAutoLoginAtSysStartup, 0);
}

TEST(GlobalContextTest, CopyGettersStayInsideTheCallersBuffer) {
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  s->deviceName = std::string(300, 'd');  // written directly, past the field's capacity
  s->appVersion = "1.2.3";
  s->currentMusicUri = std::string(127, 'u') + "\xc3\xa9";  // the é ends at byte 129

  struct Case {
    void (*get)(char*);
    std::string expected;
  };
  // The expectations imply kNorvoTextFieldSize is 130. The 300-byte name is cut to 129 bytes,
  // leaving room for the terminating NUL, and the 129-byte URI fits whole.
  const Case cases[] = {
      {NorvoGlobalContext::GetDeviceName, std::string(129, 'd')},
      {NorvoGlobalContext::GetAppVersion, "1.2.3"},
      {NorvoGlobalContext::GetCurrentMusicUri, std::string(127, 'u') + "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    // The buffer is 8 bytes longer than the field and filled with X, so any write past the field
    // shows up in the check below.
    char buf[kNorvoTextFieldSize + 8];
    std::memset(buf, 'X', sizeof(buf));
    c.get(buf);
    EXPECT_EQ(std::string(buf), c.expected);
    EXPECT_EQ(std::string(buf + kNorvoTextFieldSize, 8), std::string(8, 'X'));
  }
}

// The window thread stores the account and hub texts on every save while the client thread reads
// them for presence and access control: every read must see one whole stored value (the
// sanitizer build turns a read of a released buffer into a failure).
TEST(GlobalContextTest, TextGettersRaceWithStoresOfTheWindowThread) {
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  // A short text and one too long for the small-string buffer, so that stores reallocate.
  const std::string short_text = "den";
  const std::string long_text(120, 'k');
  using Getter = std::string (*)();
  struct Field {
    std::string NorvoGlobalSetting::*field;
    Getter get;
  };
  const std::vector<Field> fields = {
      {&NorvoGlobalSetting::hubName, NorvoGlobalContext::GetHubName},
      {&NorvoGlobalSetting::hubId, NorvoGlobalContext::GetHubId},
      {&NorvoGlobalSetting::accountUserName, NorvoGlobalContext::GetAccountUserName},
      {&NorvoGlobalSetting::accountDisplayName, NorvoGlobalContext::GetAccountDisplayName},
      {&NorvoGlobalSetting::accountImgUrl, NorvoGlobalContext::GetAccountImgUrl},
      {&NorvoGlobalSetting::currentServerNodeJid, NorvoGlobalContext::GetCurrentServerNodeJid},
  };
  // hubId is cut to its smaller field, so readers may also see this cut form of the long text.
  const std::string long_id = NorvoGlobalContext::FitText(long_text, kNorvoHubIdFieldSize);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (const Field& f : fields) {
          std::string v = f.get();
          // Anything other than empty, the short text, the long text or its cut form counts as a
          // torn read.
          if (!v.empty() && v != short_text && v != long_text && v != long_id) ++torn;
        }
      }
    });
  }
  // The loop alternates long and short values. The last round, i = 19999, is odd, so the final
  // values are the short text.
  for (int i = 0; i < 20000; ++i) {
    for (const Field& f : fields) {
      NorvoGlobalContext::StoreText(s, f.field, i % 2 == 0 ? long_text : short_text);
    }
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(NorvoGlobalContext::GetHubName(), short_text);
  EXPECT_EQ(NorvoGlobalContext::GetHubId(), short_text);
}

TEST(GlobalContextTest, StoreTextCutsToTheFieldsCapacity) {
  NorvoGlobalContext::Init(NorvoAppRole_Hub);
  NorvoGlobalSetting* s = NorvoGlobalContext::Instance();
  const std::string long_text(600, 'x');
  struct Case {
    std::string NorvoGlobalSetting::*field;
    size_t kept;
  };
  const Case cases[] = {
      {&NorvoGlobalSetting::hubName, kNorvoTextFieldSize - 1},
      {&NorvoGlobalSetting::hubId, kNorvoHubIdFieldSize - 1},
      {&NorvoGlobalSetting::accountImgUrl, kNorvoImgUrlFieldSize - 1},
      {&NorvoGlobalSetting::appUserDataDir, 600},  // a cut path would name another folder
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NorvoGlobalContext::StoreText(s, c.field, long_text).size(), c.kept);
    EXPECT_EQ((s->*c.field).size(), c.kept);
  }
  // A null record reads as an empty text instead of being dereferenced.
  EXPECT_EQ(NorvoGlobalContext::LoadText(nullptr, &NorvoGlobalSetting::hubName), "");
}

TEST(GlobalContextTest, FitTextCutsAtACharacterBoundary) {
  struct Case {
    std::string text;
    size_t capacity;
    std::string expected;
  };
  const std::string e_acute = "\xc3\xa9";
  const std::string han = "\xe6\xbc\xa2";
  const std::string emoji = "\xf0\x9f\x8e\xb5";
  // The capacity counts the NUL, so at most capacity - 1 bytes are kept, and a character that does
  // not fit whole is dropped. For example, "a" plus a 3-byte character is 4 bytes: capacity 4
  // leaves room for 3 bytes, so only "a" is kept, while capacity 5 leaves room for 4, so all of it
  // is kept.
  const Case cases[] = {
      {"abc", 4, "abc"},
      {"abcd", 4, "abc"},
      {"", 1, ""},
      {"abc", 1, ""},
      {"abc", 0, ""},
      {"a" + e_acute, 4, "a" + e_acute},
      {"a" + e_acute, 3, "a"},
      {"ab" + e_acute, 3, "ab"},
      {"a" + han, 4, "a"},
      {"a" + han, 5, "a" + han},
      {emoji + emoji, 8, emoji},
      // Bytes that are no UTF-8 at all are cut by bytes, never overrun.
      {"\x80\x80\x80\x80", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NorvoGlobalContext::FitText(c.text, c.capacity), c.expected)
        << "capacity " << c.capacity;
  }
}

TEST(ThreadUtilTest, MutexMustBeSetUpOnceAndANullOneEndsTheProcess) {
  JMutex m;
  // Lock on a mutex that was never set up returns -1.
  EXPECT_EQ(m.Lock(), -1);  // not set up: refused, not undefined
  NorvoThreadUtil::InitMutex(&m);
  NorvoThreadUtil::InitMutex(&m);  // a second set-up leaves it as it is
  EXPECT_TRUE(m.IsInitialized());
  EXPECT_EQ(m.Lock(), 0);
  EXPECT_EQ(m.Unlock(), 0);
  // EXPECT_DEATH runs the call in a child process, and the empty pattern accepts any output, so
  // only the abnormal end of the process is checked.
  EXPECT_DEATH(NorvoThreadUtil::InitMutex(nullptr), "");
}

TEST(TextHelpersTest, Utf8RoundTripsAndReplacesWhatIsNotText) {
  // The last text holds an embedded NUL, built with an explicit length of 10, so the conversions
  // must go by length and not stop at the first NUL.
  const std::string valid[] = {"",
                               "plain",
                               "caf\xc3\xa9",
                               "\xe6\xbc\xa2\xe5\xad\x97",
                               "\xf0\x9f\x8e\xb5 music",
                               std::string("nul\0inside", 10)};
  for (const std::string& text : valid) {
    EXPECT_EQ(NorvoWinUtilities::utf8_encode(NorvoWinUtilities::utf8_decode(text)), text);
    EXPECT_EQ(NorvoWinUtilities::ws2s(NorvoWinUtilities::s2ws(text)), text);
  }
  EXPECT_EQ(NorvoWinUtilities::utf8_decode("caf\xc3\xa9"), L"caf\u00e9");

  struct Bad {
    std::string bytes;
    std::wstring expected;
  };
  const Bad bad[] = {
      {"\x80", L"\ufffd"},                                // a lone continuation byte
      {"a\xc3", L"a\ufffd"},                              // cut in the middle of a character
      {"\xc0\x80", L"\ufffd\ufffd"},                      // overlong form of NUL
      {"\xed\xa0\x80", L"\ufffd\ufffd\ufffd"},            // a surrogate
      {"\xf4\x90\x80\x80", L"\ufffd\ufffd\ufffd\ufffd"},  // past U+10FFFF
      {"\xff!", L"\ufffd!"},
  };
  // Each rejected byte becomes its own replacement character, which is why the overlong pair gives
  // two and the 3-byte and 4-byte sequences give three and four.
  for (const Bad& b : bad) EXPECT_EQ(NorvoWinUtilities::utf8_decode(b.bytes), b.expected);

  // Wide values that are not Unicode scalar values each encode as the 3-byte UTF-8 replacement
  // character.
  std::wstring not_characters = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
  EXPECT_EQ(NorvoWinUtilities::utf8_encode(not_characters), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(TextHelpersTest, ConvertCharArrayCutsToTheWideBuffer) {
  wchar_t buf[4];
  // The buffer holds 4 wide characters, which is 3 plus the terminator, so only the first three of
  // the five decoded characters are kept, and the call still succeeds.
  EXPECT_TRUE(NorvoWinUtilities::ConvertCharArrayToLPCWSTR("caf\xc3\xa9s", buf, 4));
  EXPECT_EQ(std::wstring(buf), L"caf");
  // A null source gives an empty string and succeeds, while a zero size or a null buffer fails.
  EXPECT_TRUE(NorvoWinUtilities::ConvertCharArrayToLPCWSTR(nullptr, buf, 4));
  EXPECT_EQ(std::wstring(buf), L"");
  EXPECT_FALSE(NorvoWinUtilities::ConvertCharArrayToLPCWSTR("x", buf, 0));
  EXPECT_FALSE(NorvoWinUtilities::ConvertCharArrayToLPCWSTR("x", nullptr, 4));
}

TEST(TextHelpersTest, ReplaceChangesOnlyTheFirstOccurrence) {
  struct Case {
    std::string text, from, to;
    bool found;
    std::string expected;
  };
  // Only the first match is replaced, and the result reports whether there was one; "aaa" with
  // "aa" removed leaves "a".
  const Case cases[] = {
      {"a'b'c", "'", "\"", true, "a\"b'c"}, {"abc", "x", "y", false, "abc"},
      {"abc", "", "y", false, "abc"},  // an empty pattern matches nothing
      {"aaa", "aa", "", true, "a"},         {"", "a", "b", false, ""},
  };
  // Each case is taken by copy because replace changes the text in place.
  for (Case c : cases) {
    EXPECT_EQ(NorvoWinUtilities::replace(c.text, c.from, c.to), c.found) << c.expected;
    EXPECT_EQ(c.text, c.expected);
  }
}

}  // namespace
