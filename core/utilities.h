#pragma once
// CUtilities: stateless text, JSON, encoding, time, address and system helpers used by every
// subsystem. Safe to call from any thread; the multibyte conversions, tolower and the white-space
// tests depend on the process locale, which is chosen once at start (SelectUtf8Locale).
#include <sys/types.h>
#include <time.h>

#include <cstdarg>
#include <cstdint>
#include <locale>
#include <map>
#include <string>
#include <vector>

struct ifaddrs;

// One address of one network interface.
struct InterfaceAddressInfo {
    int m_nFamily = 0;         // AF_INET or AF_INET6
    std::string m_strAddress;  // numeric text form
    std::string m_strMac;      // twelve lower-case hex digits, or empty
};

using JsonMap = std::map<std::string, std::string>;
using JsonMapW = std::map<std::wstring, std::wstring>;

class CUtilities {
public:
    CUtilities() = delete;

    // Text conversions. The UTF-8 ones are strict: invalid input throws std::range_error.
    static std::wstring Utf8ToWideN(const char* text, unsigned length);
    static std::wstring Utf8ToWide(const std::string& text);
    static std::string WideToUtf8(const std::wstring& text);
    static std::string WideToMultiByte(const std::wstring& text);
    static void CopyWideAsMultiByte(std::string& out, const std::wstring& text);
    static std::wstring MultiByteToWide(const std::string& text);
    static std::string MultiByteToUtf8(const std::string& text);
    static std::string ToLower(const std::string& text);
    static int CompareNoCase(const char* a, const char* b, long n);
    // Sets the process locale to "en_US.UTF-8", or "C.UTF-8" where that locale is missing, so
    // that the multibyte form is UTF-8. Returns false when neither exists.
    static bool SelectUtf8Locale();

    // Formatting.
    static int FormatString(std::string& out, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static int FormatStringW(std::wstring& out, const wchar_t* format, ...);
    static int FormatStringV(std::string& out, const char* format, va_list args);

    // Flat JSON: one object without nesting; every value becomes a string.
    static int ParseFlatJson(const std::string& text, JsonMap& out);
    static int ParseFlatJsonW(const std::wstring& text, JsonMapW& out);
    static void UnescapeJsonText(std::string& text);
    static void UnescapeJsonTextW(std::wstring& text);
    static void EscapeJsonTextW(std::wstring& text);
    // The same escaping for UTF-8 text (bytes of 0x80 and above pass unchanged).
    static void EscapeJsonText(std::string& text);
    static std::string JsonEscaped(const std::string& text);

    // Encodings.
    // Value of one hexadecimal digit of either case; -1 for any other character.
    static constexpr int HexDigitValue(char32_t c) {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
        return -1;
    }
    static int Base64Encode(char* out, int outSize, const void* in, int inLen);
    static int Base64Decode(char* out, int outSize, const unsigned char* in, int inLen);
    static bool HexEncode(const unsigned char* in, int len, char* out, int outSize);
    static bool HexDecodeW(const std::wstring& hex, std::string& out);
    // Percent-encodes every byte but the unreserved characters (letters, digits, "-", "_", ".",
    // "~") and those listed in `keep`.
    static std::string UriEncoded(const std::string& text, const char* keep = "");
    static bool Type1Encrypt(const char* in, long inLen, char* out, long outSize, uint16_t key,
                             bool hexOutput);

    // Splitting and trimming.
    static void SplitString(const std::string& text, const std::string& separators,
                            std::vector<std::string>& out);

    template <class S>
    static void tokenize(const S& text, const S& separators, std::vector<S>& out) {
        out.clear();
        typename S::size_type start = 0;
        for (;;) {
            auto pos = separators.empty() ? S::npos : text.find_first_of(separators, start);
            if (pos == S::npos) break;
            out.push_back(text.substr(start, pos - start));
            start = pos + 1;
        }
        out.push_back(text.substr(start));
    }

    template <class S>
    static void split(const S& text, const S& delimiter, std::vector<S>& out, bool keepEmpty) {
        out.clear();
        if (delimiter.empty()) {
            out.push_back(text);
            return;
        }
        typename S::size_type start = 0;
        for (;;) {
            auto pos = text.find(delimiter, start);
            S piece = text.substr(start, pos == S::npos ? S::npos : pos - start);
            if (keepEmpty || !piece.empty()) out.push_back(piece);
            if (pos == S::npos) break;
            start = pos + delimiter.size();
        }
    }

    template <class S>
    static S GetFirstToken(const S& text, const S& separators, S& rest) {
        auto pos = separators.empty() ? S::npos : text.find_first_of(separators);
        if (pos == S::npos) {
            rest.clear();
            return text;
        }
        rest = text.substr(pos + 1);
        return text.substr(0, pos);
    }

    template <class S>
    static S trim(const S& text, const std::locale& loc) {
        typename S::size_type first = 0, last = text.size();
        while (first < last && std::isspace(text[first], loc)) ++first;
        while (last > first && std::isspace(text[last - 1], loc)) --last;
        return text.substr(first, last - first);
    }

    // Time and sleep.
    static int SleepMs(int ms);
    static int64_t GetTickCountMs();       // wall-clock milliseconds since 1970
    static int64_t GetMonotonicMs();       // milliseconds of a clock that never jumps
    static void GetLocalTime(struct tm* out);
    static bool IsTimeElapsed(const time_t* start, const time_t* seconds);

    // IPv4 addresses (network byte order) and interfaces.
    static uint32_t ResolveHostIPv4(const std::string& host);
    static uint32_t TextToIPv4(const std::string& text);
    static uint32_t WideToIPv4(const std::wstring& text);
    static int GetNetworkInterfaces(std::multimap<std::string, InterfaceAddressInfo>& out);
    // The same from a given list (as getifaddrs makes it): when any interface has a link-layer
    // address, interfaces without one (loopback) are left out and the others carry theirs.
    static int ListNetworkInterfaces(const ifaddrs* first,
                                      std::multimap<std::string, InterfaceAddressInfo>& out);

    // Server version texts such as "R6.1.5" or "C.2".
    static bool ParseVersionText(std::string& text, bool* shortForm, int* major, int* minor,
                                 int* patch, char* kind);
    static bool IsDigitString(const std::string& text);
    static void RemoveWhiteSpace(std::string& text, bool leadingOnly);
};

// A URL split into its parts; all fields are filled by the constructor.
class CUrlParser {
public:
    explicit CUrlParser(const std::string& url);

    std::string m_strUrl;
    std::string m_strPath;
    std::string m_strQuery;
    std::string m_strScheme;
    std::string m_strHost;
    uint16_t m_wPort = 0;
    std::string m_strRequestPath;
    std::string m_strFileName;
    std::string m_strExtension;
    std::string m_strUser;
    std::string m_strPassword;
};
