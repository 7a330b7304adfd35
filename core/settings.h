#pragma once
// Values that the program has built in but that an installation may change: each is read from
// an environment variable at the time it is needed, and falls back to its built-in default.
#include <string>

class CSetting {
public:
    constexpr CSetting(const char* envName, const char* defaultValue)
        : m_pszEnvName(envName), m_pszDefault(defaultValue) {}

    // The environment's value when it is set and not empty, else the built-in default.
    std::string Value() const;
    // Value() read as a whole decimal number above 0; the default's number when it is not one.
    long long NumberValue() const;
    const char* EnvName() const { return m_pszEnvName; }
    const char* DefaultValue() const { return m_pszDefault; }

private:
    const char* m_pszEnvName;
    const char* m_pszDefault;
};
