#include "controller/query_handler.h"

bool CQueryHandler::ProcessNotiQuery(const std::wstring&, std::wstring& reply) {
    reply = L"Invalid Command";
    return false;
}

bool CQueryHandler::ProcessControlQuery(const std::wstring&, std::wstring& reply) {
    reply = L"Invalid Command";
    return false;
}
