#include "controller/query_handler.h"

#include "core/net/http_client.h"
#include "ipkts/interface/ipkts_interface.h"
#include "media/ve_lib.h"
#include "messaging/sip/sip_interface.h"

bool CQueryHandler::InitIPKTSInterface(const std::string&, const std::string&, const std::string&,
                                       int, bool, bool) {
    return false;
}
void CQueryHandler::ReleaseIPKTSInterface() {}
bool CQueryHandler::InitSIPInterface(const std::string&, const std::string&, bool) { return false; }
void CQueryHandler::ReleaseSIPInterface() {}
bool CQueryHandler::InitSOAPInterface(const std::string&, const std::string&, int, bool) {
    return false;
}
void CQueryHandler::ReleaseSOAPInterface() {}
bool CQueryHandler::InitMediaInterface(uint32_t, int, int) { return false; }
void CQueryHandler::ReleaseMediaInterface() {}
void CQueryHandler::CreateHttpOperations(const std::string&) {}
void CQueryHandler::ReleaseHttpOperations() {}
void CQueryHandler::WaitForReleaseGuardTime(const char*, int64_t, int64_t) {}
void CQueryHandler::SendLogoutQueries() {}
void CQueryHandler::ReleaseAllInterfaces() {}
