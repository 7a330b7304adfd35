#include "core/settings.h"

#include <cstdlib>

std::string CSetting::Value() const {
    const char* value = std::getenv(m_pszEnvName);
    if (value != nullptr && *value != '\0') return value;
    return m_pszDefault;
}
