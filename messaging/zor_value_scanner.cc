/*
 * Reads the text once, character by character, as a state machine. It skips to the first '{',
 * reads a quoted key, skips to ':', then reads a quoted, bracketed or bare value and reports the
 * pair at the ',' or '}' after it. Backslash pairs are kept raw while scanning and undone only
 * when the pair is reported. Nothing after the closing '}' is read.
 */
#include "messaging/zor_value_scanner.h"

#include "core/utilities.h"

namespace {

enum class ScanState { BeforeObject, BetweenPairs, InKey, AfterKey, AtValue, InValue, AfterValue };
enum class ValueKind { Quoted, List, Bare };

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Takes the escaped character literally: both it and its backslash stay for the unescaping.
void TakeEscape(const std::wstring& text, size_t& i, std::wstring& into) {
    into += text[i];
    // A backslash that is the text's last character is kept alone.
    if (i + 1 < text.size()) into += text[++i];
}

}  // namespace

bool ScanZorValueText(const std::wstring& text, const ZorValuePairFn& pair) {
    ScanState state = ScanState::BeforeObject;
    ValueKind kind = ValueKind::Quoted;
    std::wstring key, value;
    bool keyEscaped = false, valueEscaped = false;

    // Because the escaped character was consumed together with its backslash, an escaped quote or
    // bracket never ends a key or value; unescaping waits until here.
    auto emit = [&]() {
        if (keyEscaped) CUtilities::UnescapeJsonTextW(key);
        if (valueEscaped) CUtilities::UnescapeJsonTextW(value);
        pair(key, value);
    };

    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        switch (state) {
            case ScanState::BeforeObject:
                if (c == L'{') state = ScanState::BetweenPairs;
                break;
            case ScanState::BetweenPairs:
                // Commas and other characters between pairs are skipped; a '}' closes the object,
                // so "{}" returns true with no pair.
                if (c == L'}') return true;
                if (c == L'"') {
                    key.clear();
                    value.clear();
                    keyEscaped = valueEscaped = false;
                    state = ScanState::InKey;
                }
                break;
            case ScanState::InKey:
                if (c == L'\\') {
                    keyEscaped = true;
                    TakeEscape(text, i, key);
                } else if (c == L'"') {
                    state = ScanState::AfterKey;
                } else {
                    key += c;
                }
                break;
            case ScanState::AfterKey:
                if (c == L':') state = ScanState::AtValue;
                break;
            case ScanState::AtValue:
                if (IsBlank(c)) break;
                state = ScanState::InValue;
                // A bracketed value ends at the first ']' and keeps everything inside it raw, so
                // [1 2] gives the value 1 2.
                if (c == L'[' || c == L'"') {
                    kind = c == L'[' ? ValueKind::List : ValueKind::Quoted;
                    break;
                }
                kind = ValueKind::Bare;
                [[fallthrough]];
            case ScanState::InValue:
                if (c == L'\\') {
                    valueEscaped = true;
                    TakeEscape(text, i, value);
                } else if (kind == ValueKind::Bare) {
                    // A double quote inside a bare value drops everything before it: abc"de reads
                    // as de.
                    if (c == L'"') {
                        value.clear();
                    } else if (c == L',' || c == L'}') {
                        while (!value.empty() && IsBlank(value.back())) value.pop_back();
                        emit();
                        if (c == L'}') return true;
                        state = ScanState::BetweenPairs;
                    } else {
                        value += c;
                    }
                } else if (c == (kind == ValueKind::List ? L']' : L'"')) {
                    state = ScanState::AfterValue;
                } else {
                    value += c;
                }
                break;
            case ScanState::AfterValue:
                if (c == L',' || c == L'}') {
                    emit();
                    if (c == L'}') return true;
                    state = ScanState::BetweenPairs;
                }
                break;
        }
    }
    // The text ended inside the object; a pair whose ',' or '}' was never reached is not reported.
    return false;
}
