#pragma once
// webfw (this program's layer over WebKitGTK): CefString, the framework's text type. It holds
// UTF-16 and converts to and from UTF-8 (std::string) and wide text (std::wstring, one code point
// per character). Invalid input sequences become U+FFFD; no conversion throws.
#include <string>
#include <string_view>
#include <utility>

class CefString {
public:
    CefString() = default;
    CefString(const std::string& utf8);
    CefString(const char* utf8);
    CefString(const std::wstring& wide);
    CefString(const wchar_t* wide);
    CefString(const std::u16string& utf16) : m_str(utf16) {}
    CefString(std::u16string&& utf16) : m_str(std::move(utf16)) {}
    CefString(const char16_t* utf16) : m_str(utf16 ? utf16 : u"") {}

    std::string ToString() const;
    std::wstring ToWString() const;
    const std::u16string& ToString16() const { return m_str; }
    operator std::string() const { return ToString(); }
    operator std::wstring() const { return ToWString(); }

    bool empty() const { return m_str.empty(); }
    size_t length() const { return m_str.length(); }
    size_t size() const { return m_str.size(); }
    const char16_t* c_str() const { return m_str.c_str(); }
    void clear() { m_str.clear(); }
    int compare(const CefString& other) const { return m_str.compare(other.m_str); }

    bool FromString(const std::string& utf8);
    bool FromWString(const std::wstring& wide);

    friend bool operator==(const CefString& a, const CefString& b) { return a.m_str == b.m_str; }
    friend bool operator!=(const CefString& a, const CefString& b) { return a.m_str != b.m_str; }
    friend bool operator<(const CefString& a, const CefString& b) { return a.m_str < b.m_str; }

private:
    std::u16string m_str;
};

namespace webfw {
// The conversions behind CefString, also used where the layer moves text between engines.
std::u16string Utf8ToUtf16(std::string_view utf8);
// How many UTF-16 units Utf8ToUtf16 makes of utf8, counted only until the count passes limit
// (what is returned then is more than limit, and no more than limit + 2).
size_t Utf16Length(std::string_view utf8, size_t limit);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Appends the UTF-8 form of utf16 to out.
void AppendAsUtf8(std::string& out, std::u16string_view utf16);
std::u16string WideToUtf16(const std::wstring& wide);
std::wstring Utf16ToWide(std::u16string_view utf16);
}  // namespace webfw
