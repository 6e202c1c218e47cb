// SRV records of an XMPP service: reading DNS answers and the order in which targets are tried.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "login/srv_lookup.h"

namespace {

using norvo_login::SrvRecord;

// A DNS response to "_xmpp-client._tcp.example.org SRV" with the given answers, built by hand.
class Answer {
 public:
  Answer() {
    Put16(0x1234);  // id
    Put16(0x8180);  // a response, recursion desired and available, no error
    Put16(1);       // one question
    count_at_ = bytes_.size();
    Put16(0);  // answers, counted as they are added
    Put16(0);
    Put16(0);
    PutName("_xmpp-client._tcp.example.org");
    Put16(33);  // SRV
    Put16(1);   // IN
  }
  // An SRV record whose owner points back at the question's name.
  Answer& Srv(uint16_t priority, uint16_t weight, uint16_t port, const std::string& target,
              uint16_t type = 33) {
    Put16(0xC00C);
    Put16(type);
    Put16(1);
    Put16(0);
    Put16(300);  // time to live
    std::vector<uint8_t> rdata;
    std::swap(rdata, bytes_);
    Put16(priority);
    Put16(weight);
    Put16(port);
    PutName(target);
    std::swap(rdata, bytes_);
    Put16(static_cast<uint16_t>(rdata.size()));
    bytes_.insert(bytes_.end(), rdata.begin(), rdata.end());
    ++answers_;
    bytes_[count_at_] = static_cast<uint8_t>(answers_ >> 8);
    bytes_[count_at_ + 1] = static_cast<uint8_t>(answers_);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Put16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    bytes_.push_back(static_cast<uint8_t>(v));
  }
  void PutName(const std::string& name) {
    size_t start = 0;
    while (start < name.size() && name != ".") {
      size_t dot = name.find('.', start);
      if (dot == std::string::npos) dot = name.size();
      bytes_.push_back(static_cast<uint8_t>(dot - start));
      bytes_.insert(bytes_.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                    name.begin() + static_cast<std::ptrdiff_t>(dot));
      start = dot + 1;
    }
    bytes_.push_back(0);
  }

  std::vector<uint8_t> bytes_;
  size_t count_at_ = 0;
  uint16_t answers_ = 0;
};

std::vector<SrvRecord> Parse(const std::vector<uint8_t>& bytes) {
  return norvo_login::ParseSrvAnswer(bytes.data(), static_cast<int>(bytes.size()));
}

TEST(SrvLookupTest, AnswersAreReadAndBrokenOnesGiveNothing) {
  const std::vector<uint8_t> two = Answer()
                                       .Srv(10, 5, 5222, "xmpp1.example.net")
                                       .Srv(20, 0, 5223, "xmpp2.example.net")
                                       .Srv(0, 0, 1, "ignored.example", 1)  // an A record
                                       .bytes();
  EXPECT_EQ(Parse(two), (std::vector<SrvRecord>{{10, 5, 5222, "xmpp1.example.net"},
                                                {20, 0, 5223, "xmpp2.example.net"}}));
  EXPECT_EQ(Parse(Answer().Srv(0, 0, 0, ".").bytes()), (std::vector<SrvRecord>{{0, 0, 0, "."}}));
  EXPECT_TRUE(norvo_login::ServiceNotOffered(Parse(Answer().Srv(0, 0, 0, ".").bytes())));
  EXPECT_FALSE(norvo_login::ServiceNotOffered(Parse(two)));
  EXPECT_TRUE(Parse(Answer().bytes()).empty());

  // Cut anywhere, the message is refused whole rather than read past its end.
  for (size_t n = 0; n < two.size(); ++n) {
    std::vector<uint8_t> cut(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(Parse(cut).empty()) << n;
  }
  // A name pointer that loops on itself.
  std::vector<uint8_t> loop = Answer().Srv(1, 1, 5222, "x.example").bytes();
  loop[loop.size() - 11] = 0xC0;
  loop[loop.size() - 10] = static_cast<uint8_t>(loop.size() - 11);
  EXPECT_TRUE(Parse(loop).empty());
  EXPECT_TRUE(norvo_login::ParseSrvAnswer(nullptr, 10).empty());
  EXPECT_EQ(norvo_login::XmppClientSrvName("example.org"), "_xmpp-client._tcp.example.org");
}

TEST(SrvLookupTest, LowerPriorityFirstAndWeightsShareTheRest) {
  std::mt19937 rng(7);
  struct Case {
    std::vector<SrvRecord> records;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{{20, 0, 1, "c"}, {10, 0, 1, "a"}, {15, 0, 1, "b"}}, {"a", "b", "c"}},
      {{}, {}},
      // "." means no service at that place; it is never a target.
      {{{0, 0, 0, "."}}, {}},
      {{{5, 0, 1, "only"}}, {"only"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> targets;
    for (const SrvRecord& r : norvo_login::OrderSrvRecords(c.records, &rng)) {
      targets.push_back(r.target);
    }
    EXPECT_EQ(targets, c.expected);
  }

  // Within one priority the pick follows the weights: 10 against 30 against 0 (which still has
  // one chance in 41 of coming first).
  std::map<std::string, int> first;
  const int rounds = 4000;
  for (int i = 0; i < rounds; ++i) {
    std::vector<SrvRecord> ordered = norvo_login::OrderSrvRecords(
        {{1, 10, 1, "light"}, {1, 30, 1, "heavy"}, {1, 0, 1, "zero"}, {2, 50, 1, "later"}}, &rng);
    ASSERT_EQ(ordered.size(), 4u);
    EXPECT_EQ(ordered.back().target, "later");
    ++first[ordered.front().target];
  }
  // Expected shares 30/41, 10/41 and 1/41; the bounds are wide enough never to flake.
  EXPECT_GT(first["heavy"], rounds * 6 / 10);
  EXPECT_GT(first["light"], rounds * 1 / 10);
  EXPECT_LT(first["light"], rounds * 4 / 10);
  EXPECT_LT(first["zero"], rounds * 6 / 100);
}

}  // namespace
