/*
 * Gives tests reference access to the query handler's owned interfaces, trace pointer and
 * settings, and forwards to its private interface init and release methods. Each accessor returns
 * a reference, so a test can assign a newly built interface into the handler's slot or reset it,
 * and can read or overwrite the logout query texts and trace flags in place. ReleasedAt turns a
 * log word into a release stamp by walking the handler's table of guards, each of which pairs a
 * word with a pointer to the member that holds that stamp.
 */
#pragma once
// Tests reach the controller's interface members through this one friend: a family's test can put
// a real interface in place without going through the control family.
#include <cstring>
#include <memory>
#include <string>

#include "controller/query_handler.h"
#include "core/net/http_client.h"
#include "ipkts/interface/ipkts_interface.h"
#include "media/ve_lib.h"
#include "messaging/sip/sip_interface.h"

struct CQueryHandlerTestAccess {
    // Assigning a unique_ptr to this reference moves the interface into the handler, and reset()
    // on it destroys whatever the handler held there.
    static std::unique_ptr<CIPKTSInterface>& IPKTS(CQueryHandler& h) { return h.m_pIPKTSInterface; }
    static std::unique_ptr<CSIPInterface>& SIP(CQueryHandler& h) { return h.m_pSIPInterface; }
    static std::unique_ptr<CVELib>& Media(CQueryHandler& h) { return h.m_pVELib; }
    static std::unique_ptr<CHttpClientControl>& SOAP(CQueryHandler& h) { return h.m_pSOAPClient; }
    static std::unique_ptr<CHttpClientControl>& HttpOperations(CQueryHandler& h) {
        return h.m_pHttpOperations;
    }
    // A reference to the shared pointer itself; tests pass its raw pointer to the interfaces they
    // build, so they share the handler's trace.
    static std::shared_ptr<CDebugTrace>& Trace(CQueryHandler& h) { return h.m_pDebugTrace; }

    // Interface life cycle.
    using LifecycleHooks = CQueryHandler::LifecycleHooks;
    static LifecycleHooks& Hooks(CQueryHandler& h) { return h.m_hooks; }
    static bool InitIPKTS(CQueryHandler& h, const std::string& networkInterface,
                          const std::string& localAddr, const std::string& serverAddr, int port) {
        // The two trailing flags are always passed as false, so tests cannot set them through this
        // accessor.
        return h.InitIPKTSInterface(networkInterface, localAddr, serverAddr, port, false, false);
    }
    static void ReleaseIPKTS(CQueryHandler& h) { h.ReleaseIPKTSInterface(); }
    static bool InitSIP(CQueryHandler& h, const std::string& localAddr,
                        const std::string& serverAddr, bool tcp) {
        return h.InitSIPInterface(localAddr, serverAddr, tcp);
    }
    static void ReleaseSIP(CQueryHandler& h) { h.ReleaseSIPInterface(); }
    static bool InitSOAP(CQueryHandler& h, const std::string& localAddr, const std::string& host,
                         int port, bool tls) {
        return h.InitSOAPInterface(localAddr, host, port, tls);
    }
    static void ReleaseSOAP(CQueryHandler& h) { h.ReleaseSOAPInterface(); }
    static bool InitMedia(CQueryHandler& h, uint32_t localIPv4, int firstPort, int secondPort) {
        return h.InitMediaInterface(localIPv4, firstPort, secondPort);
    }
    static void ReleaseMedia(CQueryHandler& h) { h.ReleaseMediaInterface(); }
    static void CreateHttpOperations(CQueryHandler& h, const std::string& localAddr) {
        h.CreateHttpOperations(localAddr);
    }
    static void ReleaseHttpOperations(CQueryHandler& h) { h.ReleaseHttpOperations(); }
    static void WaitForReleaseGuardTime(CQueryHandler& h, const char* word, int64_t releasedAt,
                                        int64_t guardMs) {
        h.WaitForReleaseGuardTime(word, releasedAt, guardMs);
    }
    // The release stamp of the interface with that log word ("IPKTS", "SIP", "SOAP", "Media").
    static int64_t ReleasedAt(CQueryHandler& h, const char* word) {
        // Reads the stamp through a pointer to member: guard.releasedAt names a field of
        // CQueryHandler, and h.*guard.releasedAt reads that field of this handler.
        for (const auto& guard : CQueryHandler::kReleaseGuards) {
            if (std::strcmp(guard.word, word) == 0) return h.*guard.releasedAt;
        }
        // strcmp is case-sensitive, so "sip" or any word not in the table gives -1 rather than a
        // stamp.
        return -1;
    }
    // Writable references: a test can set the logout query texts directly instead of going through
    // a login.
    static std::wstring& IPKTSLogoutQuery(CQueryHandler& h) { return h.m_strIPKTSLogoutQuery; }
    static std::wstring& ZORLogoutQuery(CQueryHandler& h) { return h.m_strZORLogoutQuery; }
    static bool& MediaLogOn(CQueryHandler& h) { return h.m_bMediaLogOn; }
    // Const references: the directories can only be read.
    static const std::string& WebBuildDir(CQueryHandler& h) { return h.m_strWebBuildDir; }
    static const std::string& HomeDir(CQueryHandler& h) { return h.m_strHomeDir; }
    static bool& SIPTraceOn(CQueryHandler& h) { return h.m_bSIPTraceOn; }
};
