/*
 * Looks up and orders the SRV records of a name through the system resolver. LookUpSrv runs a
 * blocking query on a resolver state of its own, repeats it once with a larger buffer when the
 * answer did not fit, and hands the raw message to ParseSrvAnswer. OrderSrvRecords then drops the
 * "not offered" targets, groups what remains by priority and draws each group's records one at a
 * time by weight. ServiceNotOffered must see the unordered list, since ordering removes the "."
 * record it looks for.
 */
#include "login/srv_lookup.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <memory>

#include "messaging/base/logging.h"

namespace norvo_login {

namespace {

// A resolver state of our own: thread-safe, and closed again whatever happens.
struct ResolverState {
  // ok is true only when res_ninit succeeded, and only then does the destructor close the state.
  ResolverState() { ok = res_ninit(&state) == 0; }
  ~ResolverState() {
    if (ok) res_nclose(&state);
  }
  struct __res_state state {};
  bool ok = false;
};

}  // namespace

std::string XmppClientSrvName(const std::string& domain) { return "_xmpp-client._tcp." + domain; }

std::vector<SrvRecord> ParseSrvAnswer(const unsigned char* message, int length) {
  std::vector<SrvRecord> records;
  if (message == nullptr || length <= 0) return records;
  ns_msg msg;
  if (ns_initparse(message, length, &msg) != 0) return records;
  const int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    // An answer record that cannot be parsed discards every record gathered so far, unlike records
    // of another type or class, which are skipped.
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) return {};
    if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in) continue;
    // Priority, weight and port (2 bytes each), then the target as a domain name.
    if (ns_rr_rdlen(rr) < 7) continue;
    const unsigned char* rdata = ns_rr_rdata(rr);
    SrvRecord record;
    record.priority = static_cast<uint16_t>(ns_get16(rdata));
    record.weight = static_cast<uint16_t>(ns_get16(rdata + 2));
    record.port = static_cast<uint16_t>(ns_get16(rdata + 4));
    char target[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rdata + 6, target, sizeof(target)) < 0) {
      continue;
    }
    // The root name expands to an empty string here; it is kept as "." so that ServiceNotOffered
    // and OrderSrvRecords can recognise it.
    record.target = target[0] == '\0' ? "." : target;
    if (record.target.size() > 1 && record.target.back() == '.') record.target.pop_back();
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<SrvRecord> LookUpSrv(const std::string& name) {
  ResolverState resolver;
  if (!resolver.ok) {
    LOG(LS_WARNING) << "norvo_login::LookUpSrv - no resolver configuration";
    return {};
  }
  // A sign-in waits for this: a short wait per server instead of the default 5 s times 2.
  resolver.state.retrans = 2;
  resolver.state.retry = 2;
  std::vector<unsigned char> answer(4096);
  int n = res_nquery(&resolver.state, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                     static_cast<int>(answer.size()));
  // res_nquery reports the full answer length even when it exceeds the buffer; the retry is capped
  // at the 65535-byte DNS message limit.
  if (n > static_cast<int>(answer.size())) {
    // Truncated to our buffer: ask again with room for the whole answer.
    answer.resize(static_cast<size_t>(std::min(n, 65535)));
    n = res_nquery(&resolver.state, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                   static_cast<int>(answer.size()));
  }
  // Negative for no such name, no data or no answer from any server; all of these give an empty
  // list.
  if (n < 0) {
    LOG(LS_INFO) << "norvo_login::LookUpSrv - no SRV records for " << name;
    return {};
  }
  std::vector<SrvRecord> records =
      ParseSrvAnswer(answer.data(), std::min(n, static_cast<int>(answer.size())));
  LOG(LS_INFO) << "norvo_login::LookUpSrv - " << records.size() << " SRV records for " << name;
  return records;
}

bool ServiceNotOffered(const std::vector<SrvRecord>& records) {
  return records.size() == 1 && records[0].target == ".";
}

std::vector<SrvRecord> OrderSrvRecords(std::vector<SrvRecord> records, std::mt19937* rng) {
  std::erase_if(records, [](const SrvRecord& r) { return r.target == "." || r.target.empty(); });
  std::stable_sort(records.begin(), records.end(),
                   [](const SrvRecord& a, const SrvRecord& b) { return a.priority < b.priority; });
  std::vector<SrvRecord> ordered;
  ordered.reserve(records.size());
  auto group_begin = records.begin();
  while (group_begin != records.end()) {
    auto group_end = std::find_if(group_begin, records.end(), [&](const SrvRecord& r) {
      return r.priority != group_begin->priority;
    });
    std::vector<SrvRecord> group(group_begin, group_end);
    // Records of weight 0 go first, so that they have a small chance when others weigh more.
    std::stable_partition(group.begin(), group.end(),
                          [](const SrvRecord& r) { return r.weight == 0; });
    while (!group.empty()) {
      uint32_t total = 0;
      for (const SrvRecord& r : group) total += r.weight;
      // Example with weights 0, 10, 30: total 40 and pick is in [0, 40]. Pick 0 takes the weight-0
      // record (running 0), pick 5 the second (running 10), pick 25 the third (running 40). With
      // all weights 0, pick is 0 and the first record wins, so such a group keeps its sorted
      // order.
      const uint32_t pick = std::uniform_int_distribution<uint32_t>(0, total)(*rng);
      uint32_t running = 0;
      size_t chosen = group.size() - 1;
      for (size_t i = 0; i < group.size(); ++i) {
        running += group[i].weight;
        if (running >= pick) {
          chosen = i;
          break;
        }
      }
      ordered.push_back(std::move(group[chosen]));
      // The chosen record leaves the group, and the next pass sums the remaining weights again.
      group.erase(group.begin() + static_cast<std::ptrdiff_t>(chosen));
    }
    group_begin = group_end;
  }
  return ordered;
}

}  // namespace norvo_login
