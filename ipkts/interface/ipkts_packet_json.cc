// The page's values object of a message to send: a flat JSON object of element id to text.
#include <cwctype>

#include "core/utilities.h"
#include "ipkts/interface/ipkts_packet.h"

namespace {

// Reads by index over a referenced string, so the string must outlive the reader.
class FlatReader {
public:
    explicit FlatReader(const std::wstring& text) : m_text(text) {}

    void SkipBlanks() {
        while (m_at < m_text.size() && std::iswspace(m_text[m_at])) ++m_at;
    }
    bool AtEnd() const { return m_at >= m_text.size(); }
    wchar_t Peek() const { return AtEnd() ? L'\0' : m_text[m_at]; }
    // Skips blanks first and moves past the character only when it matches.
    bool Take(wchar_t c) {
        SkipBlanks();
        if (Peek() != c) return false;
        ++m_at;
        return true;
    }

    // A double-quoted text; a backslash escapes the next character.
    bool Quoted(std::wstring& out) {
        if (!Take(L'"')) return false;
        const size_t start = m_at;
        bool escaped = false;
        while (!AtEnd() && m_text[m_at] != L'"') {
            // A backslash skips the next character, so \" does not end the text; unescaping is
            // done only when a backslash was seen.
            if (m_text[m_at] == L'\\') {
                escaped = true;
                ++m_at;
            }
            ++m_at;
        }
        // A text with no closing quote fails.
        if (AtEnd()) return false;
        out = m_text.substr(start, m_at - start);
        ++m_at;
        if (escaped) CUtilities::UnescapeJsonTextW(out);
        return true;
    }

    // A quoted text, a bracketed list (without its brackets) or a bare value up to "," or "}".
    bool Value(std::wstring& out) {
        SkipBlanks();
        if (Peek() == L'"') return Quoted(out);
        if (Peek() == L'[') {
            // The list ends at the first ']' after it.
            const size_t close = m_text.find(L']', m_at);
            if (close == std::wstring::npos) return false;
            out = m_text.substr(m_at + 1, close - m_at - 1);
            m_at = close + 1;
            return true;
        }
        const size_t start = m_at;
        while (!AtEnd() && Peek() != L',' && Peek() != L'}') ++m_at;
        size_t end = m_at;
        while (end > start && std::iswspace(m_text[end - 1])) --end;
        out = m_text.substr(start, end - start);
        // An empty bare value fails, while a quoted "" is accepted.
        return !out.empty();
    }

private:
    const std::wstring& m_text;
    size_t m_at = 0;
};

// "x10", "e0110" and "10" all name element 0x10; false when no hexadecimal digits follow.
bool ElementIdFromKey(const std::wstring& key, uint8_t& id) {
    size_t at = 0;
    // After an 'e' the two occurrence digits are skipped: "e0110" is read from "10", while "ef"
    // fails because nothing follows.
    if (!key.empty() && key[0] == L'e') at = 3;
    else if (!key.empty() && key[0] == L'x') at = 1;
    if (at >= key.size()) return false;
    unsigned value = 0;
    for (; at < key.size(); ++at) {
        const int digit = CUtilities::HexDigitValue(static_cast<char32_t>(key[at]));
        if (digit < 0) return false;
        value = (value << 4) | static_cast<unsigned>(digit);
        // Only the low byte is kept in the end: "x1FF" gives 0xFF.
        value &= 0xFFFFFFu;
    }
    id = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

// "{}" gives no elements, and text after the closing brace is ignored. Pairs are added in order,
// so on a failure the earlier ones are already in the map until the caller clears it.
bool CIPKTSPacket::ReadJsonValues(const std::wstring& values) {
    FlatReader reader(values);
    if (!reader.Take(L'{')) return false;
    if (reader.Take(L'}')) return true;
    for (;;) {
        std::wstring key, value;
        uint8_t id = 0;
        if (!reader.Quoted(key) || !reader.Take(L':') || !reader.Value(value)) return false;
        if (!ElementIdFromKey(key, id)) return false;
        AddIE(id, value);
        if (reader.Take(L'}')) return true;
        if (!reader.Take(L',')) return false;
    }
}
