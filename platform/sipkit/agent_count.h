#pragma once
// Private to the SIP layer: the library's own count of the transactions its agent keeps open.
#include <cstddef>

struct nta_agent_s;

namespace sipkit {

// The agent the library created last on this thread (nua creates its own within nua_create), or
// nullptr; taking it forgets it.
nta_agent_s* TakeCreatedAgent();

// The server transactions the agent keeps now, answered ones that await their ACK or linger too.
size_t OpenServerTransactions(nta_agent_s* agent);

}  // namespace sipkit
