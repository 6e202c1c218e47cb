#include "login/tcp_liveness.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace norvo_login {

bool SetDeadPeerTimeout(int fd, std::chrono::milliseconds timeout) {
  const long long ms = std::max<long long>(timeout.count(), 1000);
  const int on = 1;
  const unsigned int user_timeout = static_cast<unsigned int>(ms);
  // Probes start after a third of the time without traffic and repeat every sixth of it; the
  // user timeout then ends the connection when none of them was answered.
  const int idle = static_cast<int>(std::max<long long>(ms / 3000, 1));
  const int interval = static_cast<int>(std::max<long long>(ms / 6000, 1));
  const int count = 4;
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof(user_timeout)) == 0;
}

}  // namespace norvo_login
