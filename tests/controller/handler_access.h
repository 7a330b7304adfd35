#pragma once
// Tests reach the controller's interface members through this one friend: a family's test can put
// a real interface in place without going through the control family.
#include <memory>

#include "controller/query_handler.h"
#include "core/net/http_client.h"
#include "ipkts/interface/ipkts_interface.h"
#include "media/ve_lib.h"
#include "messaging/sip/sip_interface.h"

struct CQueryHandlerTestAccess {
    static std::unique_ptr<CIPKTSInterface>& IPKTS(CQueryHandler& h) { return h.m_pIPKTSInterface; }
    static std::unique_ptr<CSIPInterface>& SIP(CQueryHandler& h) { return h.m_pSIPInterface; }
    static std::unique_ptr<CVELib>& Media(CQueryHandler& h) { return h.m_pVELib; }
    static std::unique_ptr<CHttpClientControl>& SOAP(CQueryHandler& h) { return h.m_pSOAPClient; }
    static std::unique_ptr<CHttpClientControl>& HttpOperations(CQueryHandler& h) {
        return h.m_pHttpOperations;
    }
    static std::shared_ptr<CDebugTrace>& Trace(CQueryHandler& h) { return h.m_pDebugTrace; }
    // What the control family keeps for later.
    static std::wstring& IPKTSLogoutQuery(CQueryHandler& h) { return h.m_strIPKTSLogoutQuery; }
    static std::wstring& ZORLogoutQuery(CQueryHandler& h) { return h.m_strZORLogoutQuery; }
    static bool& MediaLogOn(CQueryHandler& h) { return h.m_bMediaLogOn; }
    static bool& SIPTraceOn(CQueryHandler& h) { return h.m_bSIPTraceOn; }
};
