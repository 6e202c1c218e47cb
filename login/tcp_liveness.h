// Noticing a dead network path on an otherwise quiet TCP connection.
//
// Without help a connection whose path silently drops every packet looks alive for as long as
// nothing is sent, and for about 15 minutes of retransmissions once something is. With keep-alive
// probes after a third of `timeout` of silence and TCP_USER_TIMEOUT set to `timeout`, the kernel
// ends such a connection with ETIMEDOUT within about `timeout`, which the socket's owner then sees
// as an ordinary read error.
#pragma once

#include <chrono>

namespace norvo_login {

// How long a silent path may stay unanswered before the XMPP connection counts as lost.
constexpr std::chrono::milliseconds kDeadPeerTimeout{60000};

// Sets the options on the connected TCP socket `fd`. False (errno set) when one is refused.
bool SetDeadPeerTimeout(int fd, std::chrono::milliseconds timeout);

}  // namespace norvo_login
