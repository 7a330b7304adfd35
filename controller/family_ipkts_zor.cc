#include "controller/query_handler.h"

bool CQueryHandler::ProcessIPKTSQuery(const std::wstring&, std::wstring& reply) {
    reply = L"Invalid Command";
    return false;
}

bool CQueryHandler::ProcessZORQuery(const std::wstring&, std::wstring& reply) {
    reply = L"Invalid Command";
    return false;
}
