#pragma once
// Private to the SIP layer: guards set on the sockets the SIP library opened (socket_guard.cc).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sipkit {

// A socket of this process known by its descriptor and its inode: once the descriptor is closed
// (and maybe reused) it no longer matches.
struct SocketId {
    int m_fd = -1;
    unsigned long m_nInode = 0;
};

// The socket fd is now (inode 0 when fd is no socket).
SocketId SocketIdOf(int fd);

// True when it is still the socket it was found as; for a list, every one of them (none: false).
// Needs no descriptor.
bool SameSocket(const SocketId& socket);
bool SameSockets(const std::vector<SocketId>& sockets);

// The UDP sockets bound to localPort, found through /proc; nullopt when /proc could not be read
// (no descriptor was free for it).
std::optional<std::vector<SocketId>> DatagramSockets(uint16_t localPort);

// Lets only datagrams from allowedAddress (and allowedPort, when not 0) reach these sockets. The
// kernel drops the rest, so a stranger costs the stack nothing. With responsesOnly, the allowed
// sender's requests are dropped too and only its responses pass. True when every one of them,
// still the same socket, has the filter. Needs no descriptor.
bool FilterDatagramSenders(const std::vector<SocketId>& sockets, const std::string& allowedAddress,
                           uint16_t allowedPort, bool responsesOnly);

// The TCP socket listening on localPort, or -1 when none is found (or /proc could not be read).
int FindStreamListener(uint16_t localPort);

// Lets only connections from allowedAddress reach the listening socket: the kernel drops anyone
// else's SYN, so a stranger never gets a connection, and each accepted connection inherits the
// filter. False when the filter could not be attached.
bool FilterStreamListener(int listener, const std::string& allowedAddress);

// Bounds the unread bytes of the stream sockets bound to localPort (listening ones pass it on to
// the connections they accept) and of those connected to the peer (port 0: any). Returns the
// number of sockets changed; peerFd becomes a descriptor connected to the peer, or -1.
int LimitStreamReceiveBuffers(uint16_t localPort, const std::string& peerAddress,
                              uint16_t peerPort, int bytes, int& peerFd);

// True when fd is still a stream connected to the peer with its receive buffer bounded to bytes:
// a cheap check that spares the search while the connection stays.
bool StreamStillBounded(int fd, const std::string& peerAddress, uint16_t peerPort, int bytes);

}  // namespace sipkit
