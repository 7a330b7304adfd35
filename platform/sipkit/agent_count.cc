// The library creates its agent inside nua_create and offers no way to reach it, so this layer
// stands in for nta_agent_create (nua calls it through its import): the call goes on unchanged to
// the library's own, and the agent it returns is kept for the thread that created it.
#include "platform/sipkit/agent_count.h"

#include <dlfcn.h>
#include <sofia-sip/nta.h>
#include <sofia-sip/nta_tag.h>
#include <sofia-sip/su_tagarg.h>

namespace sipkit {

namespace {

using CreateFn = nta_agent_t* (*)(su_root_t*, url_string_t const*, nta_message_f*, nta_agent_magic_t*,
                                  tag_type_t, tag_value_t, ...);

CreateFn LibraryCreate() {
    static const auto fn = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "nta_agent_create"));
    return fn;
}

thread_local nta_agent_t* t_pCreated = nullptr;

}  // namespace

nta_agent_s* TakeCreatedAgent() {
    nta_agent_t* agent = t_pCreated;
    t_pCreated = nullptr;
    return agent;
}

size_t OpenServerTransactions(nta_agent_s* agent) {
    usize_t open = 0;
    nta_agent_get_stats(agent, NTATAG_S_IRQ_HASH_USED_REF(open), TAG_END());
    return open;
}

}  // namespace sipkit

// The library's agent creation, as nua reaches it.
extern "C" nta_agent_t* nta_agent_create(su_root_t* root, url_string_t const* name, nta_message_f* callback,
                                         nta_agent_magic_t* magic, tag_type_t tag, tag_value_t value, ...) {
    ta_list ta;
    ta_start(ta, tag, value);
    nta_agent_t* agent = sipkit::LibraryCreate()(root, name, callback, magic, TAG_NEXT(ta_args(ta)));
    ta_end(ta);
    sipkit::t_pCreated = agent;
    return agent;
}
