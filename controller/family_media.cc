#include "controller/query_handler.h"

bool CQueryHandler::ProcessMediaQuery(const std::wstring&, std::wstring& reply) {
    reply = L"Invalid Command";
    return false;
}
