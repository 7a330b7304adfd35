#include "controller/query_trace.h"

#include <algorithm>
#include <cwctype>
#include <iterator>

namespace {

// Families whose payload may hold secrets. A payload that begins with a short number and ":"
// (the database command code) keeps that part, so the trace still tells which command it was.
constexpr const wchar_t* kSecretFamilies[] = {L"sqlite_cmd:"};
constexpr size_t kCommandCodeMax = 11;
constexpr wchar_t kRedacted[] = L"<redacted>";

bool SameLetter(wchar_t a, wchar_t b) {
    return std::towlower(a) == std::towlower(b);
}

size_t FindNoCase(const std::wstring& text, const std::wstring& what) {
    auto at = std::search(text.begin(), text.end(), what.begin(), what.end(), SameLetter);
    return at == text.end() ? std::wstring::npos
                            : static_cast<size_t>(std::distance(text.begin(), at));
}

// Length of "<digits>:" at `at`, or 0.
size_t CommandCodeLength(const std::wstring& text, size_t at) {
    size_t end = at;
    while (end < text.size() && end - at < kCommandCodeMax && std::iswdigit(text[end])) ++end;
    return end > at && end < text.size() && text[end] == L':' ? end + 1 - at : 0;
}

}  // namespace

std::wstring QueryTextForTrace(const std::wstring& text) {
    size_t cut = std::wstring::npos;
    for (const wchar_t* family : kSecretFamilies) {
        const std::wstring prefix(family);
        size_t at = FindNoCase(text, prefix);
        if (at == std::wstring::npos) continue;
        size_t payload = at + prefix.size();
        cut = std::min(cut, payload + CommandCodeLength(text, payload));
    }
    if (cut == std::wstring::npos || cut >= text.size()) return text;
    return text.substr(0, cut) + kRedacted;
}
