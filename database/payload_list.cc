// List payloads and plain number reads.
#include <cctype>
#include <climits>

#include "database/payload_readers.h"

std::vector<std::string> SplitListRecords(const std::string& payload) {
    std::vector<std::string> records;
    // Each record is copied into its own string, because the views point into payload.
    ForEachListRecord(payload, [&records](std::string_view record) { records.emplace_back(record); });
    return records;
}

int AtoiClamped(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        // The clamp at INT_MAX+1 keeps the sum from overflowing long long. "-2147483648" gives
        // INT_MIN, "99999999999" gives INT_MAX and "-99999999999" gives INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}
