#pragma once
// Private to the SIP layer: guards set on the sockets the SIP library opened (socket_guard.cc).
#include <cstdint>
#include <string>

namespace sipkit {

// Lets only datagrams from allowedAddress (and allowedPort, when not 0) reach the UDP sockets
// bound to localPort. The kernel drops the rest, so a stranger costs the stack nothing. With
// responsesOnly, the allowed sender's requests are dropped too and only its responses pass.
// Returns the number of sockets guarded.
int FilterDatagramSenders(uint16_t localPort, const std::string& allowedAddress,
                          uint16_t allowedPort, bool responsesOnly = false);

// Lets only connections from allowedAddress reach the TCP socket listening on localPort: the
// kernel drops anyone else's SYN, so a stranger never gets a connection, and each accepted
// connection inherits the filter. Returns the listening descriptor (-1 when none is found),
// whether or not the filter could be attached; `filtered` tells which.
int FilterStreamListener(uint16_t localPort, const std::string& allowedAddress, bool& filtered);

// Bounds the unread bytes of the stream sockets bound to localPort (listening ones pass it on to
// the connections they accept) and of those connected to the peer (port 0: any). Returns the
// number of sockets changed; peerFd becomes a descriptor connected to the peer, or -1.
int LimitStreamReceiveBuffers(uint16_t localPort, const std::string& peerAddress,
                              uint16_t peerPort, int bytes, int& peerFd);

// True when fd is still a stream connected to the peer with its receive buffer bounded to bytes:
// a cheap check that spares the search while the connection stays.
bool StreamStillBounded(int fd, const std::string& peerAddress, uint16_t peerPort, int bytes);

}  // namespace sipkit
