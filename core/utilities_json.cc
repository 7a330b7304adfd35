// The flat JSON reader (one object, no nesting, every value a string) and JSON escaping.
#include <string>

#include "core/utilities.h"

namespace {

template <class C>
bool IsBlank(C c) {
    // Only these four JSON blanks count, whatever the locale.
    return c == C(' ') || c == C('\t') || c == C('\r') || c == C('\n');
}

// Reads four hex digits at text[pos]; -1 when they are not there.
template <class S>
long ReadHex4(const S& text, size_t pos) {
    if (pos + 4 > text.size()) return -1;
    long value = 0;
    for (size_t k = 0; k < 4; ++k) {
        int digit = CUtilities::HexDigitValue(text[pos + k]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

void AppendCodePoint(std::string& out, char32_t cp) {
    // Surrogates are rejected before this is called, so the strict UTF-8 conversion only receives
    // whole code points.
    out += CUtilities::WideToUtf8(std::wstring(1, static_cast<wchar_t>(cp)));
}

void AppendCodePoint(std::wstring& out, char32_t cp) { out += static_cast<wchar_t>(cp); }

// Decodes "\uXXXX" (and a following low surrogate) at text[pos] (pos: the 'u'). Returns the
// number of characters consumed after the backslash, or 0 when it is no valid escape.
template <class S>
size_t DecodeUnicodeEscape(const S& text, size_t pos, S& out) {
    long high = ReadHex4(text, pos + 1);
    if (high < 0) return 0;
    char32_t cp = static_cast<char32_t>(high);
    size_t used = 5;
    if (high >= 0xD800 && high <= 0xDBFF) {
        size_t next = pos + 5;
        long low = -1;
        if (next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u') {
            low = ReadHex4(text, next + 2);
        }
        if (low < 0xDC00 || low > 0xDFFF) return 0;
        cp = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
             (static_cast<char32_t>(low) - 0xDC00);
        // Eleven characters: 'u', four digits, then a backslash, 'u' and four more digits.
        used = 11;
    } else if (high >= 0xDC00 && high <= 0xDFFF) {
        return 0;
    }
    AppendCodePoint(out, cp);
    return used;
}

template <class S>
void Unescape(S& text) {
    using C = typename S::value_type;
    S out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        C c = text[i];
        if (c != C('\\')) {
            out += c;
            continue;
        }
        if (++i >= text.size()) break;  // a backslash at the very end is dropped
        C e = text[i];
        switch (e) {
            case C('n'): out += C('\n'); break;
            case C('r'): out += C('\r'); break;
            case C('t'): out += C('\t'); break;
            case C('b'): out += C('\b'); break;
            case C('f'): out += C('\f'); break;
            case C('u'): {
                size_t used = DecodeUnicodeEscape(text, i, out);
                if (used == 0) {
                    out += e;  // not a valid escape: the letter stands for itself
                } else {
                    // used counts from the 'u' at i, so i moves onto the last consumed digit and
                    // the loop's ++i steps past it.
                    i += used - 1;
                }
                break;
            }
            default: out += e; break;
        }
    }
    text.swap(out);
}

template <class S>
void Escape(S& text) {
    using C = typename S::value_type;
    static constexpr char kHex[] = "0123456789abcdef";
    S out;
    out.reserve(text.size() + 8);
    for (C c : text) {
        switch (c) {
            case C('\t'): out += C('\\'); out += C('t'); break;
            case C('\n'): out += C('\\'); out += C('n'); break;
            case C('\r'): out += C('\\'); out += C('r'); break;
            case C('"'): out += C('\\'); out += C('"'); break;
            case C('\\'): out += C('\\'); out += C('\\'); break;
            default:
                // Other control characters are not allowed raw inside a JSON string.
                if (static_cast<unsigned long>(c) < 0x20) {
                    unsigned v = static_cast<unsigned>(c);
                    for (char h : {'\\', 'u', '0', '0', kHex[v >> 4], kHex[v & 15]}) out += C(h);
                } else {
                    // For a signed char, bytes of 0x80 and above are negative and convert to huge
                    // unsigned values, so they fail the test above and are copied unchanged.
                    out += c;
                }
        }
    }
    text.swap(out);
}

enum class State { SeekObject, BeforeKey, InKey, BeforeColon, ValueStart, InValue, AfterValue };
enum class Kind { Quoted, List, Bare };

template <class S>
int ParseFlat(const S& text, std::map<S, S>& out) {
    using C = typename S::value_type;
    // Runs one character at a time: text before the first '{' is skipped, and each pair is stored
    // only once a ',' or '}' closes its value.
    State state = State::SeekObject;
    Kind kind = Kind::Quoted;
    size_t keyStart = 0, valueStart = 0;
    S key, value;
    bool keyEscaped = false, valueEscaped = false;
    int count = 0;

    auto store = [&]() {
        if (keyEscaped) Unescape(key);
        if (valueEscaped) Unescape(value);
        out.emplace(key, value);  // the first occurrence of a key wins
        // count rises for every closed pair, duplicates included, so it can exceed the number of
        // new map entries; entries already in out are kept and block later pairs with the same
        // key.
        ++count;
    };

    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        C c = text[i];
        switch (state) {
            case State::SeekObject:
                if (c == C('{')) state = State::BeforeKey;
                break;
            case State::BeforeKey:
                // Other characters between pairs, such as commas and blanks, are ignored.
                if (c == C('}')) return count;
                if (c == C('"')) {
                    keyStart = i + 1;
                    keyEscaped = valueEscaped = false;
                    kind = Kind::Quoted;
                    state = State::InKey;
                }
                break;
            case State::InKey:
                if (c == C('\\')) {
                    keyEscaped = true;
                    // The escaped character is skipped so that an escaped quote does not end the
                    // key; the raw text is unescaped later in store. Text that ends here drops the
                    // pair.
                    if (++i >= n) return count;
                } else if (c == C('"')) {
                    key = text.substr(keyStart, i - keyStart);
                    state = State::BeforeColon;
                }
                break;
            case State::BeforeColon:
                if (c == C(':')) state = State::ValueStart;
                break;
            case State::ValueStart:
                // Blanks between the colon and the value do not change the value.
                if (IsBlank(c)) break;
                // Every value is kept as text: a list's raw contents between the brackets, a
                // quoted string's contents, or a bare token such as 12 or true.
                if (c == C('[')) {
                    kind = Kind::List;
                    valueStart = i + 1;
                } else if (c == C('"')) {
                    kind = Kind::Quoted;
                    valueStart = i + 1;
                } else {
                    kind = Kind::Bare;
                    valueStart = i;
                }
                state = State::InValue;
                break;
            case State::InValue:
                if (c == C('\\')) {
                    valueEscaped = true;
                    if (++i >= n) return count;
                    break;
                }
                // A list ends at the first unescaped ']' and keeps its commas and quotes, so [1,2]
                // stores "1,2".
                if (kind == Kind::List && c == C(']')) {
                    value = text.substr(valueStart, i - valueStart);
                    state = State::AfterValue;
                } else if (kind == Kind::Quoted && c == C('"')) {
                    value = text.substr(valueStart, i - valueStart);
                    state = State::AfterValue;
                } else if (kind == Kind::Bare) {
                    if (c == C(',') || c == C('}')) {
                        size_t end = i;
                        while (end > valueStart && IsBlank(text[end - 1])) --end;
                        // Blanks before the closing ',' or '}' are trimmed from a bare value, so
                        // "12 ," stores "12".
                        value = text.substr(valueStart, end - valueStart);
                        store();
                        if (c == C('}')) return count;
                        state = State::BeforeKey;
                    } else if (c == C('"')) {
                        valueStart = i + 1;
                    }
                }
                break;
            case State::AfterValue:
                // After a closing quote or bracket, everything up to ',' or '}' is ignored.
                if (c == C(',') || c == C('}')) {
                    store();
                    if (c == C('}')) return count;
                    state = State::BeforeKey;
                }
                break;
        }
    }
    // Text that ends before '}' drops the pair still open: {"a":1 returns 0 and stores nothing.
    return count;
}

}  // namespace

int CUtilities::ParseFlatJson(const std::string& text, JsonMap& out) {
    // For {"a": "x\"y", "b": 12 , "c":[1,2]} this stores a = x"y, b = 12 and c = 1,2 and returns
    // 3; text without '{' returns 0.
    return ParseFlat(text, out);
}

int CUtilities::ParseFlatJsonW(const std::wstring& text, JsonMapW& out) {
    return ParseFlat(text, out);
}

// Thin wrappers that instantiate the shared templates for narrow and wide strings.
void CUtilities::UnescapeJsonText(std::string& text) { Unescape(text); }
void CUtilities::UnescapeJsonTextW(std::wstring& text) { Unescape(text); }
void CUtilities::EscapeJsonTextW(std::wstring& text) { Escape(text); }
void CUtilities::EscapeJsonText(std::string& text) { Escape(text); }

std::string CUtilities::JsonEscaped(const std::string& text) {
    // Escapes a copy, leaving the argument unchanged.
    std::string copy(text);
    Escape(copy);
    return copy;
}
