/*
 * Converts text between the servers' code pages and UTF-8 or wide text through glibc iconv.
 * ToNSStringEncoding maps a server's encoding number to an identifier. DecodeCodePageText and
 * EncodeCodePageText look that identifier up in the same table for its iconv name. Convert then
 * opens a converter for the one call and converts into a buffer that grows as needed.
 */
#include "desktop/code_page.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <type_traits>

namespace {

// Identifiers follow the system string-encoding numbering: small numbers for the common
// encodings, and the encoding number with bit 31 set for the others.
constexpr CodePageEncoding FOREIGN_ENCODING = 0x80000000UL;
constexpr CodePageEncoding ASCII_ENCODING = 1;

struct KnownEncoding {
    uint32_t number;
    CodePageEncoding identifier;
    const char* iconvName;
};

// Each row ties a server encoding number to an identifier and an iconv name. ToNSStringEncoding
// searches the rows by number and IconvName by identifier, so an encoding converts only when it
// has a row here.
constexpr KnownEncoding KNOWN_ENCODINGS[] = {
    {0x0600, ASCII_ENCODING, "ASCII"},
    {0x08000100, 4, "UTF-8"},
    {0x0201, 5, "ISO-8859-1"},
    {0x0420, 8, "CP932"},
    {0x0500, 12, "CP1252"},
    {0x0501, 15, "CP1250"},
    {0x0502, 11, "CP1251"},
    {0x0503, 13, "CP1253"},
    {0x0504, 14, "CP1254"},
    {0x0505, FOREIGN_ENCODING | 0x0505, "CP1255"},
    {0x0506, FOREIGN_ENCODING | 0x0506, "CP1256"},
    {0x0507, FOREIGN_ENCODING | 0x0507, "CP1257"},
    {0x0508, FOREIGN_ENCODING | 0x0508, "CP1258"},
    {0x0421, FOREIGN_ENCODING | 0x0421, "CP936"},
    {0x0422, FOREIGN_ENCODING | 0x0422, "CP949"},
    {0x0423, FOREIGN_ENCODING | 0x0423, "CP950"},
    {0x0940, FOREIGN_ENCODING | 0x0940, "EUC-KR"},
};

// The wide text as the platform holds it: one 32-bit code point per character.
constexpr char WIDE_TEXT[] = "WCHAR_T";
constexpr char UTF8_TEXT[] = "UTF-8";

const char* IconvName(CodePageEncoding encoding) {
    if (encoding == 0) encoding = ASCII_ENCODING;
    for (const KnownEncoding& known : KNOWN_ENCODINGS) {
        if (known.identifier == encoding) return known.iconvName;
    }
    return nullptr;
}

struct IconvCloser {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
    iconv_t handle = iconv_open(to, from);
    // iconv_open signals failure with (iconv_t)-1, not null; turning that into null keeps
    // iconv_close off it and lets callers test the handle.
    return IconvHandle(handle == reinterpret_cast<iconv_t>(-1) ? nullptr : handle);
}

// The whole input converted, including what a stateful converter holds back until the end;
// false on any byte or character the conversion cannot take.
bool Convert(const char* to, const char* from, const char* input, size_t size,
             std::string& output) {
    IconvHandle handle = OpenIconv(to, from);
    if (!handle) return false;
    // The first guess is four output bytes per input byte plus slack, e.g. 56 bytes for 10 input
    // bytes; E2BIG doubles it.
    std::string converted(size * 4 + 16, '\0');
    char* in = const_cast<char*>(input);
    size_t inLeft = size;
    size_t used = 0;
    // The first pass converts the input; the second, with null input, writes whatever shift
    // sequence the converter still holds.
    for (bool flush = false;;) {
        char* out = &converted[used];
        size_t outLeft = converted.size() - used;
        const size_t result = flush ? iconv(handle.get(), nullptr, nullptr, &out, &outLeft)
                                    : iconv(handle.get(), &in, &inLeft, &out, &outLeft);
        // Written bytes are counted before any resize, and out is set again each pass because
        // resizing may move the buffer; iconv has advanced in and inLeft, so the next pass resumes
        // where it stopped.
        used = converted.size() - outLeft;
        if (result == static_cast<size_t>(-1)) {
            // Any other error, such as an invalid or incomplete sequence, fails the whole
            // conversion.
            if (errno != E2BIG) return false;
            converted.resize(converted.size() * 2);
            continue;
        }
        if (flush) break;
        flush = true;
    }
    converted.resize(used);
    output.swap(converted);
    return true;
}

}  // namespace

CodePageEncoding ToNSStringEncoding(uint32_t encodingNumber) {
    if (encodingNumber == 0) return 0;
    for (const KnownEncoding& known : KNOWN_ENCODINGS) {
        if (known.number == encodingNumber) return known.identifier;
    }
    // An unknown number gets bit 31 set; IconvName has no name for it unless it equals a row's
    // identifier, so its conversions fail.
    return FOREIGN_ENCODING | encodingNumber;
}

bool DecodeCodePageText(CodePageEncoding encoding, const char* bytes, int length,
                        std::string* out) {
    if (!out) return false;
    if (!bytes || length <= 0) {
        out->clear();
        return true;
    }
    const char* name = IconvName(encoding);
    if (!name) return false;
    // With length 8 and a zero at index 3, three bytes are converted.
    const size_t size = strnlen(bytes, static_cast<size_t>(length));
    std::string utf8;
    if (!Convert(UTF8_TEXT, name, bytes, size, utf8)) return false;
    out->swap(utf8);
    return true;
}

bool EncodeCodePageText(CodePageEncoding encoding, const std::wstring* text, std::string* out) {
    if (!text || !out) return false;
    const char* name = IconvName(encoding);
    if (!name) return false;
    // The byte count is characters times sizeof(wchar_t), e.g. 5 characters of 4 bytes give 20.
    const size_t characters = std::wcslen(text->c_str());
    std::string bytes;
    if (!Convert(name, WIDE_TEXT, reinterpret_cast<const char*>(text->c_str()),
                 characters * sizeof(wchar_t), bytes)) {
        return false;
    }
    out->swap(bytes);
    return true;
}
