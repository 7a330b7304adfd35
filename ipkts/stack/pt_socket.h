#pragma once
// The stack's two UDP sockets: the main socket on the local address (port 5588 or the next free
// one of 32) and the discovery socket on the multicast group's port. Both non-blocking.

// Opens both; false (nothing left open) when either cannot be set up.
bool ptSockOpen();
// Leaves the group and closes both.
void ptSockClose();
