#include "controller/query_handler.h"

bool CQueryHandler::ProcessInfoQuery(const std::wstring&, std::wstring& reply) {
    reply = L"Invalid Command";
    return false;
}
