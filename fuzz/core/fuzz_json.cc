// Feeds arbitrary text to the flat JSON readers and the escaping round trip.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "core/utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    JsonMap narrow;
    int count = CUtilities::ParseFlatJson(text, narrow);
    if (count < static_cast<int>(narrow.size())) __builtin_trap();

    try {
        std::wstring wide = CUtilities::Utf8ToWide(text);
        JsonMapW wideMap;
        CUtilities::ParseFlatJsonW(wide, wideMap);
        // Any text escaped and read back as a JSON value comes back unchanged.
        std::wstring escaped = wide;
        CUtilities::EscapeJsonTextW(escaped);
        JsonMapW back;
        CUtilities::ParseFlatJsonW(L"{\"k\":\"" + escaped + L"\"}", back);
        if (back[L"k"] != wide) __builtin_trap();
    } catch (const std::range_error&) {
        // Not UTF-8: only the narrow reader applies.
    }
    return 0;
}
