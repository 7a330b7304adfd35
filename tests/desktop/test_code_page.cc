// The code-page service on iconv: round trips through every code page the servers name, and the
// edges of decoding and encoding.
#include <gtest/gtest.h>

#include <utf8.h>

#include <iterator>
#include <string>

#include "desktop/code_page.h"

namespace {

// Checks the code-page conversion functions. ToNSStringEncoding turns a code-page number into a
// CodePageEncoding, and EncodeCodePageText and DecodeCodePageText take that encoding as their
// first argument. The round-trip test encodes each case's wide text and compares the bytes when
// the case gives them. It then decodes those bytes and compares the result with the text converted
// to UTF-8 by the utf8 library. The other tests expect false and an untouched output for an
// unknown encoding, rejected bytes or an unencodable character, while a zero length, a null input
// pointer or an embedded zero succeed with empty or cut-short output.
struct RoundTrip {
    uint32_t number;
    std::wstring text;
    std::string bytes;  // the text in that code page; empty: only the round trip is checked
};

TEST(CodePageService, RoundTripsThroughEveryCodePage) {
    // The cases for 0 and 0x0600 use only plain letters, because EncodingEdges expects both
    // encodings to reject é.
    const RoundTrip cases[] = {
        {1281, L"Za\u017C\u00F3\u0142\u0107", "Za\xBF\xF3\xB3\xE6"},
        {1282, L"\u041F\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {1283, L"\u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1", ""},
        {1284, L"G\u00FCnayd\u0131n", "G\xFCnayd\xFDn"},
        {1285, L"\u05E9\u05DC\u05D5\u05DD", "\xF9\xEC\xE5\xED"},
        {1286, L"\u0645\u0631\u062D\u0628\u0627", ""},
        {1287, L"Labas \u0105\u010D\u0119", ""},
        {1057, L"\u4F60\u597D", "\xC4\xE3\xBA\xC3"},
        {1058, L"\uC548\uB155\uD558\uC138\uC694", "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4"},
        {0x0420, L"\u3053\u3093\u306B\u3061\u306F", ""},
        {0x0423, L"\u4E2D\u6587", ""},
        {0x0940, L"\uC548\uB155", "\xBE\xC8\xB3\xE7"},
        {0x0500, L"Caf\u00E9", "Caf\xE9"},
        {0x0508, L"\u0110\u00E0", ""},
        {0x0201, L"\u00E9", "\xE9"},
        {0x08000100, L"\u00E9\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80"},
        {0x0600, L"plain", "plain"},
        {0, L"plain", "plain"},
    };
    for (const RoundTrip& c : cases) {
        // Tags every failure inside the loop with the case's number, since the assertions
        // themselves do not say which case they came from.
        SCOPED_TRACE(testing::Message() << "encoding number " << c.number);
        const CodePageEncoding encoding = ToNSStringEncoding(c.number);
        std::string bytes;
        // ASSERT ends the whole test at the first case that cannot be encoded, so the remaining
        // cases are not run after such a failure.
        ASSERT_TRUE(EncodeCodePageText(encoding, &c.text, &bytes));
        if (!c.bytes.empty()) {
            EXPECT_EQ(bytes, c.bytes);
        }
        std::string utf8;
        // The length is passed explicitly as an int, so the decoder is bounded by the count and
        // not by the zero that c_str appends.
        ASSERT_TRUE(
            DecodeCodePageText(encoding, bytes.c_str(), static_cast<int>(bytes.size()), &utf8));
        std::string expected;
        // utf32to8 takes each wchar_t as one code point, which matches the 32-bit wchar_t here:
        // U+1F600 is one unit, not a surrogate pair.
        utf8::utf32to8(c.text.begin(), c.text.end(), std::back_inserter(expected));
        EXPECT_EQ(utf8, expected);
    }
}

TEST(CodePageService, EncodingNumbers) {
    EXPECT_EQ(ToNSStringEncoding(0), 0u);
    EXPECT_EQ(ToNSStringEncoding(0x0600), 1u);
    // 1057 and 1058 both have round-trip cases above; this check keeps them from mapping to the
    // same encoding.
    EXPECT_NE(ToNSStringEncoding(1058), ToNSStringEncoding(1057));
    // An encoding the service does not know converts nothing.
    const CodePageEncoding unknown = ToNSStringEncoding(0x0C01);
    // out starts non-empty, so the last check shows that neither failing call wrote to it.
    std::string out = "kept";
    const std::wstring text = L"a";
    EXPECT_FALSE(DecodeCodePageText(unknown, "a", 1, &out));
    EXPECT_FALSE(EncodeCodePageText(unknown, &text, &out));
    EXPECT_EQ(out, "kept");
}

TEST(CodePageService, DecodingEdges) {
    const CodePageEncoding korean = ToNSStringEncoding(1058);
    std::string out = "kept";
    // A zero length succeeds and clears out, even though there are bytes behind the pointer.
    EXPECT_TRUE(DecodeCodePageText(korean, "abc", 0, &out));
    EXPECT_EQ(out, "");
    out = "kept";
    // A null pointer with a nonzero length is treated as empty input, not as an error.
    EXPECT_TRUE(DecodeCodePageText(korean, nullptr, 5, &out));
    EXPECT_EQ(out, "");

    // Decoding stops at the first zero byte within the length: the 5 bytes "ab\0cd" give "ab".
    EXPECT_TRUE(DecodeCodePageText(korean, "ab\0cd", 5, &out));
    EXPECT_EQ(out, "ab");
    // The array has no terminating zero, so the length alone bounds the read; the result "ab"
    // shows that the third byte is not taken.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_TRUE(DecodeCodePageText(korean, unterminated, 2, &out));
    EXPECT_EQ(out, "ab");

    // Bytes that are not text of the encoding leave the output as it was.
    out = "kept";
    EXPECT_FALSE(DecodeCodePageText(korean, "a\xB0", 2, &out));
    // Encoding 0 is passed directly, which relies on the mapping from 0 to 0 checked in
    // EncodingNumbers.
    EXPECT_FALSE(DecodeCodePageText(0, "a\x80", 2, &out));
    EXPECT_FALSE(DecodeCodePageText(ToNSStringEncoding(0x08000100), "\xC3\x28", 2, &out));
    EXPECT_EQ(out, "kept");
    // A null output pointer gives false even for input that would decode.
    EXPECT_FALSE(DecodeCodePageText(korean, "a", 1, nullptr));
}

TEST(CodePageService, EncodingEdges) {
    const std::wstring accent = L"\u00E9";
    std::string out = "kept";
    EXPECT_FALSE(EncodeCodePageText(0, &accent, &out));
    EXPECT_FALSE(EncodeCodePageText(ToNSStringEncoding(0x0600), &accent, &out));
    const std::wstring cyrillic = L"\u0416";
    out = "kept";
    // A character that encoding 1281 cannot represent fails rather than being replaced, and out
    // keeps its earlier value.
    EXPECT_FALSE(EncodeCodePageText(ToNSStringEncoding(1281), &cyrillic, &out));
    EXPECT_EQ(out, "kept");

    // The length constructor keeps the embedded zero; without the count, the string would already
    // end after "ab" and the check would prove nothing.
    const std::wstring withZero(L"ab\0cd", 5);
    // Encoding, like decoding, stops at the first zero character.
    EXPECT_TRUE(EncodeCodePageText(0, &withZero, &out));
    EXPECT_EQ(out, "ab");
    const std::wstring empty;
    // Empty text counts as success and yields empty output.
    EXPECT_TRUE(EncodeCodePageText(ToNSStringEncoding(1282), &empty, &out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(EncodeCodePageText(0, nullptr, &out));
}

}  // namespace
