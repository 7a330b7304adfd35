// Fuzzes the strict readers of page payload fragments. Whatever they accept must come out as
// SQL text made only of column names, keywords, operators and one "?" per bound value, and a set
// clause never assigns a row id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "database/payload_readers.h"

namespace {

void CheckFragment(const SqlFragment& fragment) {
    size_t placeholders = 0;
    for (char c : fragment.sql) {
        if (c == '?') ++placeholders;
        if (c == '\'' || c == ';' || c == '"' || c == '-' || c == '/' || c == '\\') std::abort();
    }
    if (placeholders != fragment.params.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const TableDef* tables[] = {&kLoginSettingsTable, &kMultiLoginProfilesTable, &kMyLoginInfoTable,
                                &kConversationLogInfoTable};
    const TableDef& table = *tables[(data[0] >> 2) % 4];
    SqlFragment fragment;
    SqlParams values;
    SqlValue number;
    std::string error;
    switch (data[0] & 3) {
        case 0:
            if (ReadSetClause(text, table, fragment, error)) {
                CheckFragment(fragment);
                // Row ids are never assigned.
                std::string assignments = fragment.sql.substr(0, fragment.sql.find(" where "));
                if (assignments.rfind("_id ", 0) == 0 || assignments.find(", _id ") != std::string::npos) std::abort();
            }
            break;
        case 1:
            if (ReadWhereClause(text, table, fragment, error)) CheckFragment(fragment);
            break;
        case 2:
            for (const std::string& record : SplitListRecords(text)) ReadValueRecord(record, values, error);
            break;
        default:
            ReadNumberLiteral(text, number);
            AtoiClamped(text.c_str());
            break;
    }
    return 0;
}
