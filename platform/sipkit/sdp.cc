// SDP reading through sofia's parser.
#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <memory>

#include "platform/sipkit/sipkit.h"

namespace sipkit {

namespace {

// su_home_unref drops the reference that su_home_new gave, releasing what the parser allocated in
// the home.
struct HomeDeleter {
    void operator()(su_home_t* home) const { su_home_unref(home); }
};
struct ParserDeleter {
    void operator()(sdp_parser_t* parser) const { sdp_parser_free(parser); }
};

// Fields the parser left null become empty strings.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool ParseSdp(const std::string& text, SdpSession& out) {
    // Reset first, so a failed parse leaves nothing from an earlier call.
    out = SdpSession();
    std::unique_ptr<su_home_t, HomeDeleter> home(
        static_cast<su_home_t*>(su_home_new(sizeof(su_home_t))));
    if (!home) return false;
    // Declared after home, so it is destroyed first: the parser lives in that home.
    std::unique_ptr<sdp_parser_t, ParserDeleter> parser(
        sdp_parse(home.get(), text.data(), static_cast<issize_t>(text.size()), sdp_f_strict));
    // sdp_session yields null when the text did not parse under sdp_f_strict.
    const sdp_session_t* session = parser ? sdp_session(parser.get()) : nullptr;
    if (session == nullptr) return false;
    if (session->sdp_origin != nullptr) {
        out.m_strOriginUser = Text(session->sdp_origin->o_username);
        out.m_nOriginId = session->sdp_origin->o_id;
        out.m_nOriginVersion = session->sdp_origin->o_version;
    }
    out.m_strSubject = Text(session->sdp_subject);
    if (session->sdp_connection != nullptr) {
        out.m_strConnection = Text(session->sdp_connection->c_address);
    }
    for (const sdp_media_t* media = session->sdp_media; media != nullptr; media = media->m_next) {
        SdpMedia item;
        item.m_nPort = media->m_port;
        for (const sdp_attribute_t* a = media->m_attributes; a != nullptr; a = a->a_next) {
            // emplace does not overwrite an existing key, so a repeated name keeps its first
            // value; an attribute with no value maps to an empty string.
            item.m_mapAttributes.emplace(Text(a->a_name), Text(a->a_value));
        }
        out.m_vecMedia.push_back(std::move(item));
    }
    return true;
}

}  // namespace sipkit
