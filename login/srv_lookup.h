// Where an XMPP service lives: the "_xmpp-client._tcp.DOMAIN" SRV records of the account's domain
// (many services delegate their clients to another host that way), in the order RFC 2782 gives
// them: lowest priority first, and within one priority a random pick weighted by the records'
// weights.
//
//   std::vector<norvo_login::SrvRecord> records = norvo_login::LookUpSrv(
//       norvo_login::XmppClientSrvName("example.org"));
//   for (const norvo_login::SrvRecord& r : norvo_login::OrderSrvRecords(records, &rng)) ...
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace norvo_login {

struct SrvRecord {
  uint16_t priority = 0;
  uint16_t weight = 0;
  uint16_t port = 0;
  std::string target;  // without a trailing dot; "." when the service is decidedly not offered

  bool operator==(const SrvRecord&) const = default;
};

// The result of a lookup: the records, or none (no such name, no records, or no answer at all;
// the caller then falls back to the domain itself).
using SrvLookupFunction = std::function<std::vector<SrvRecord>(const std::string& name)>;

// "_xmpp-client._tcp." + domain.
std::string XmppClientSrvName(const std::string& domain);

// The SRV records of a DNS response message; empty when the message is malformed or holds none.
std::vector<SrvRecord> ParseSrvAnswer(const unsigned char* message, int length);

// Asks the system's resolver (blocking, a few seconds at most per name server).
std::vector<SrvRecord> LookUpSrv(const std::string& name);

// True when the records say the service is not offered at all: a single record whose target is
// ".".
bool ServiceNotOffered(const std::vector<SrvRecord>& records);

// The records in the order to try them. `rng` chooses among records of one priority.
std::vector<SrvRecord> OrderSrvRecords(std::vector<SrvRecord> records, std::mt19937* rng);

}  // namespace norvo_login
