#include "controller/query_handler.h"

bool CQueryHandler::ProcessSOAPQuery(const std::wstring&, std::wstring& reply) {
    reply = L"Invalid Command";
    return false;
}

bool CQueryHandler::ProcessHttpQuery(const std::wstring&, std::wstring& reply) {
    reply = L"Invalid Command";
    return false;
}

bool CQueryHandler::ProcessTraceQuery(const std::wstring&, std::wstring& reply) {
    reply = L"Invalid Command";
    return false;
}
