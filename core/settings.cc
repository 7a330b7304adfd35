/*
 * Resolves each setting from its environment variable at every call, using the built-in default
 * when that is unset or empty or, for numbers, not a positive decimal.
 */
#include "core/settings.h"

#include <cstdlib>

std::string CSetting::Value() const {
    const char* value = std::getenv(m_pszEnvName);
    if (value != nullptr && *value != '\0') return value;
    return m_pszDefault;
}

namespace {

long long PositiveNumber(const std::string& text) {
    // At most 18 digits stay below 10^18, so the sum fits in long long.
    if (text.empty() || text.size() > 18) return 0;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

long long CSetting::NumberValue() const {
    long long value = PositiveNumber(Value());
    // 0 means "no positive number": "12a", "0" or "" fall back to the default's number, which is 0
    // again when the default is not one either.
    return value > 0 ? value : PositiveNumber(m_pszDefault);
}
