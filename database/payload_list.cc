// List payloads and plain number reads.
#include <cctype>
#include <climits>

#include "database/payload_readers.h"

std::vector<std::string> SplitListRecords(const std::string& payload) {
    static constexpr char kSeparator[] = "$4*";
    std::vector<std::string> records;
    std::string rest = payload.empty() ? payload : payload.substr(1);
    while (rest.size() > 2) {
        auto end = rest.find(kSeparator);
        if (end == std::string::npos) break;
        records.push_back(rest.substr(0, end));
        rest.erase(0, end + 3);
    }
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
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    return static_cast<int>(value);
}
