// A transport candidate as it travels in the session messages: one address at which the sending
// side receives for one channel.
#pragma once

#include <string>

namespace cricket {

struct Candidate {
  std::string name;  // the channel ("private-1", ...)
  std::string address;
  int port = 0;
  double preference = 0;  // 0..1
  std::string username;   // 16 characters in the Google dialect, one per candidate
  std::string password;   // empty in the Google dialect
  std::string protocol = "udp";
  std::string type = "local";  // "local", "stun" or "relay"
  std::string network;
  int generation = 0;

  bool operator==(const Candidate&) const = default;
};

}  // namespace cricket
