/*
 * Every traced query text takes one of two paths: texts of the plain families keep their content,
 * and any other is cut to its prefix and length. Both paths pass through the same
 * control-character filter.
 */
#include "controller/query_trace.h"

#include <string_view>

namespace {

// Families whose texts carry no password, key or private content: traced as they stand.
constexpr const wchar_t* kPlainFamilies[] = {L"tesselTest", L"info_cmd:"};
constexpr size_t kPrefixMax = 32;

bool IsControl(wchar_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

std::wstring WithoutControls(std::wstring_view text) {
    std::wstring clean;
    clean.reserve(text.size());
    for (wchar_t c : text) {
        if (!IsControl(c)) clean.push_back(c);
    }
    return clean;
}

}  // namespace

std::wstring QueryTextForTrace(const std::wstring& text) {
    const std::wstring_view view(text);
    for (const wchar_t* family : kPlainFamilies) {
        if (view.substr(0, std::wstring_view(family).size()) == family) return WithoutControls(view);
    }
    // The colon is searched for only in the first 32 characters; without one there the prefix is
    // empty, so "abc" traces as "<redacted, 3 characters>". The count is of the text before any
    // control character is removed.
    size_t colon = view.substr(0, kPrefixMax).find(L':');
    std::wstring_view prefix = colon == std::wstring_view::npos ? std::wstring_view()
                                                                : view.substr(0, colon + 1);
    return WithoutControls(prefix) + L"<redacted, " + std::to_wstring(text.size()) +
           L" characters>";
}

std::wstring TextWithoutControls(const std::wstring& text) { return WithoutControls(text); }
