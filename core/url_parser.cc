// Splits a URL into scheme, user, password, host, port, request path, query and file name.
#include <algorithm>
#include <cctype>

#include "core/utilities.h"

CUrlParser::CUrlParser(const std::string& url) : m_strUrl(url) {
    size_t mark = url.find("://");
    if (mark != std::string::npos) {
        m_strScheme = CUtilities::ToLower(url.substr(0, mark));
        if (m_strScheme == "http") {
            m_wPort = 80;
        } else if (m_strScheme == "https") {
            m_wPort = 443;
        }
        // The authority ends at the path, the query or the fragment; without a path the request
        // path is "/", so the user and password never reach a request line.
        std::string rest = url.substr(mark + 3);
        size_t end = rest.find_first_of("/?#");
        m_strRequestPath = end == std::string::npos ? "/" : rest.substr(end);
        if (m_strRequestPath[0] != '/') m_strRequestPath.insert(0, 1, '/');
        if (end != std::string::npos) rest.erase(end);
        size_t at = rest.rfind('@');
        if (at != std::string::npos) {
            std::string user = rest.substr(0, at);
            rest.erase(0, at + 1);
            size_t colon = user.find(':');
            if (colon != std::string::npos) {
                m_strPassword = user.substr(colon + 1);
                m_strUser = user.substr(0, colon);
            } else {
                m_strUser = user;
            }
        }
        size_t colon = rest.find(':');
        if (colon != std::string::npos) {
            unsigned long port = 0;
            for (size_t i = colon + 1; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]));
                 ++i) {
                port = port * 10 + static_cast<unsigned long>(rest[i] - '0');
                if (port > 0xFFFF) break;
            }
            // A port beyond 65535 is no port at all.
            m_wPort = port > 0xFFFF ? 0 : static_cast<uint16_t>(port);
            m_strHost = rest.substr(0, colon);
        } else {
            m_strHost = rest;
        }
    } else {
        m_strRequestPath = url;
    }
    // The fragment belongs to the client alone: it is never part of a request.
    m_strRequestPath.erase(std::min(m_strRequestPath.find('#'), m_strRequestPath.size()));
    size_t question = m_strRequestPath.find('?');
    if (question != std::string::npos) {
        m_strPath = m_strRequestPath.substr(0, question);
        m_strQuery = m_strRequestPath.substr(question + 1);
    } else {
        m_strPath = m_strRequestPath;
    }
    size_t lastSlash = m_strPath.rfind('/');
    if (lastSlash != std::string::npos) m_strFileName = m_strPath.substr(lastSlash + 1);
    size_t dot = m_strFileName.rfind('.');
    if (dot != std::string::npos) m_strExtension = m_strFileName.substr(dot + 1);
}
