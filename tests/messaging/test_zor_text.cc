// UTF-8 or code page by path, parameter, function code and server version; real code pages
// through iconv; the encoding number and server version learnt from received packets.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "core/debug_trace.h"
#include "tests/common/test_support.h"

#include "tests/messaging/iconv_code_page.h"
#include "tests/messaging/zor_test_fixture.h"

using namespace zor_test;

namespace {

// Callbacks that tag their output with the encoding they were given.
PlatformEncoding TagGetEncoding(uint32_t number) {
    // Maps an encoding number n to n + 1000, so a result that passed through this callback can be
    // told from the number itself.
    return number + 1000;
}
// Writes "CP", the encoding, a colon and the UTF-8 of the text, so sent bytes reading "CP7:abc"
// prove that a code-page conversion with encoding 7 happened.
bool TagEncode(PlatformEncoding encoding, const std::wstring* text, std::string* out) {
    *out = "CP" + std::to_string(encoding) + ":" + CUtilities::WideToUtf8(*text);
    return true;
}
// Writes a lower-case "cp" tag, so decoded text shows the code-page path; bytes are appended up to
// their first NUL.
bool TagDecode(PlatformEncoding encoding, const char* bytes, int, std::string* out) {
    *out = "cp" + std::to_string(encoding) + ":" + bytes;
    return true;
}
// Leaves partial output behind and then fails, so a test can confirm that such output is never
// sent.
bool FailEncode(PlatformEncoding, const std::wstring*, std::string* out) {
    *out = "partial";
    return false;
}
// Fails without touching the output.
bool FailDecode(PlatformEncoding, const char*, int, std::string*) {
    return false;
}

struct Version {
    int major, minor, patch;
};

// Configure copies the members below onto an interface; tests assign them between helper calls, so
// what counts is their value when Configure runs.
class ZorText : public ZorFixture {
protected:
    void Configure(CZORInterface& zor) override {
        zor.m_pfnGetEncoding = m_pfnGetEncoding;
        zor.m_pfnEncodeText = m_pfnEncode;
        zor.m_pfnDecodeText = m_pfnDecode;
        zor.m_nEncoding = m_nEncoding;
        zor.m_pTrace = m_pTrace;
        if (m_version) {
            // The kind is always 'R'; only the numbers vary, and without m_version no server
            // version is set at all.
            ServerVersion version{'R', m_version->major, m_version->minor, m_version->patch};
            zor.SetServerVersion(&version);
        }
    }

    CodePageEncodingFn m_pfnGetEncoding = &TagGetEncoding;
    CodePageEncodeFn m_pfnEncode = &TagEncode;
    CodePageDecodeFn m_pfnDecode = &TagDecode;
    // This default 7 is why expected texts read CP7 and cp7.
    PlatformEncoding m_nEncoding = 7;
    std::optional<Version> m_version;
    CDebugTrace* m_pTrace = nullptr;
};

constexpr bool kSip = false, kIpkts = true;
// An empty optional, meaning no server version is known.
const std::optional<Version> kUnknown;

}  // namespace

// Each case sends "abc" and expects either the tagged code-page form or plain UTF-8; here IPKTS
// keeps UTF-8, 0x0D4D with 0x0322 turns to UTF-8 from 6.0.3 but not at 6.0.2 or with no version,
// 0x0D4D with 0x0101 stays on the code page even at 7.0.0, and 0x0501 under SIP stays on the code
// page.
TEST_F(ZorText, CodePageOrUtf8TowardsTheServer) {
    struct Case {
        bool ipkts;
        uint16_t id;
        uint16_t fcode;
        std::optional<Version> version;
        bool codePage;
    };
    const Case cases[] = {
        {kSip, 0x0D01, 0x0101, kUnknown, true},
        {kIpkts, 0x0D01, 0x0101, kUnknown, false},
        {kSip, 0x0D4D, 0x0322, Version{6, 0, 3}, false},
        {kSip, 0x0D4D, 0x0333, Version{6, 1, 0}, false},
        {kSip, 0x0D4D, 0x0322, Version{6, 0, 2}, true},
        {kSip, 0x0D4D, 0x0322, kUnknown, true},
        {kSip, 0x0D4D, 0x0101, Version{7, 0, 0}, true},
        {kSip, 0x0D56, 0x0204, Version{6, 0, 3}, false},
        {kSip, 0x0D56, 0x031F, Version{7, 0, 0}, false},
        {kSip, 0x0D56, 0x0322, Version{7, 0, 0}, true},
        {kSip, 0x0D5D, 0x0213, Version{6, 0, 3}, false},
        {kSip, 0x0D5D, 0x0213, Version{5, 9, 9}, true},
        {kSip, 0x0D8D, 0x061F, kUnknown, true},
        {kSip, 0x0501, 0x0101, Version{7, 0, 0}, true},
        {kIpkts, 0x0501, 0x0101, kUnknown, false},
        {kIpkts, 0x0D8E, 0x0101, kUnknown, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.ipkts ? "IPKTS " : "SIP ") << std::hex << c.id << " fcode " << c.fcode);
        m_version = c.version;
        std::wstring key;
        CUtilities::FormatStringW(key, L"{\"x%04x\":\"abc\"}", c.id);
        // Seven is the length of "CP7:abc".
        std::string expected =
            c.codePage ? ToHex(reinterpret_cast<const uint8_t*>("CP7:abc"), 7) : "616263";
        EXPECT_EQ(SentHex(key, c.id, c.fcode, c.ipkts), expected);
    }
}

// Each case reads the bytes 616263; a "cp7:" prefix marks the code-page path, e.g. 0x0D01 decodes
// by code page for 0x0101 but as UTF-8 for 0x0214 and 0x021A, 0x0D91 flips between 0x061C and
// 0x061F, and 0x0D56 with 0x0314 at 7.0.0 gives an empty value.
TEST_F(ZorText, CodePageOrUtf8FromTheServer) {
    struct Case {
        bool ipkts;
        uint16_t id;
        uint16_t fcode;
        std::optional<Version> version;
        const wchar_t* text;
    };
    const Case cases[] = {
        {kSip, 0x0D01, 0x0101, kUnknown, L"cp7:abc"},
        {kSip, 0x0D01, 0x0214, kUnknown, L"abc"},
        {kSip, 0x0D01, 0x021A, kUnknown, L"abc"},
        {kIpkts, 0x0D01, 0x0101, kUnknown, L"abc"},
        {kSip, 0x0D4D, 0x0322, Version{6, 0, 3}, L"abc"},
        {kSip, 0x0D4D, 0x0322, kUnknown, L"cp7:abc"},
        {kSip, 0x0D4D, 0x0322, Version{6, 0, 2}, L"cp7:abc"},
        {kSip, 0x0D4D, 0x0214, kUnknown, L"abc"},
        {kSip, 0x0D56, 0x0314, Version{7, 0, 0}, L""},
        {kSip, 0x0D56, 0x0303, Version{6, 0, 3}, L"abc"},
        {kSip, 0x0D5D, 0x0214, kUnknown, L"cp7:abc"},
        {kSip, 0x0D8D, 0x061F, kUnknown, L"abc"},
        {kSip, 0x0D93, 0x061F, kUnknown, L"abc"},
        {kSip, 0x0D91, 0x061C, kUnknown, L"abc"},
        {kSip, 0x0D91, 0x061F, kUnknown, L"cp7:abc"},
        {kSip, 0x0501, 0x0101, kUnknown, L"abc"},
        {kSip, 0x0902, 0x0101, kUnknown, L"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.ipkts ? "IPKTS " : "SIP ") << std::hex << c.id << " fcode " << c.fcode);
        m_version = c.version;
        EXPECT_EQ(ValueOf(c.id, "616263", c.fcode, c.ipkts), c.text);
    }
}

TEST_F(ZorText, TextTheCodePageCannotHoldIsLeftOut) {
    m_pfnEncode = &FailEncode;
    // A failed encode drops only x0d01; x0101 is still built, and the error quotes the text.
    auto packet = RoundTrip(L"{\"x0d01\":\"abc\",\"x0101\":\"1\"}");
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->GetParam(0x0D01, nullptr), nullptr);
    EXPECT_NE(packet->GetParam(0x0101, nullptr), nullptr);
    EXPECT_EQ(m_strBuildError, L"String Encoding Fail :abc");

    m_pfnDecode = &FailDecode;
    EXPECT_EQ(ValueOf(0x0D01, "616263"), L"-");
    // On a failed decode the reader's error ends at the colon with no text.
    EXPECT_EQ(m_reader->m_strLastError, L"String Encoding Fail :");

    // Bytes that are not UTF-8 where UTF-8 is expected are left out too.
    EXPECT_EQ(ValueOf(0x0501, "61FF62"), L"-");
}

// With encoding 0, reading returns the text unconverted while sending still calls the encoder,
// giving CP0:abc.
TEST_F(ZorText, WithoutEncodingOrCallbacks) {
    m_nEncoding = 0;
    EXPECT_EQ(ValueOf(0x0D01, "616263"), L"abc");  // the locale's text
    EXPECT_EQ(SentHex(L"{\"x0d01\":\"abc\"}", 0x0D01),
              ToHex(reinterpret_cast<const uint8_t*>("CP0:abc"), 7));
    // With both callbacks null, é travels as UTF-8 C3A9 in both directions even though the
    // encoding is 7.
    m_pfnEncode = nullptr;
    m_pfnDecode = nullptr;
    m_nEncoding = 7;
    EXPECT_EQ(SentHex(L"{\"x0d01\":\"\u00e9\"}", 0x0D01), "C3A9");
    EXPECT_EQ(ValueOf(0x0D01, "C3A9"), L"\u00e9");
}

// At detail level, each of the four conversions, two while building and two while reading, must
// leave its operation's name and message in the log.
TEST_F(ZorText, ConversionFailuresAreTracedWithTheOperationsName) {
    TempDir dir;
    CDebugTrace trace("DebugTread", dir.path(), "trace", "ZORClient", "[Tsl]", "1.0");
    trace.m_nTraceLevel = TRACE_DETAIL;
    m_pTrace = &trace;
    m_pfnEncode = &FailEncode;
    m_pfnDecode = &FailDecode;
    // 0xD800 alone is a surrogate code point with no valid encoding.
    RoundTrip(L"{\"x0d01\":\"abc\",\"x0d8e\":\"" + std::wstring(1, wchar_t(0xD800)) + L"\"}");
    ValueOf(0x0D01, "616263");
    ValueOf(0x0D8E, "2121");

    // The log path follows the folder, subfolder and name given to CDebugTrace.
    std::ifstream in(dir.path() + "/trace/ZORClient_log.txt");
    std::stringstream log;
    log << in.rdbuf();
    for (const char* line : {"AddStringString:", ": Language Convert Fail to Call Server!!",
                             "AddFixedStringString:", ": Chatting Encode Fail to string!!",
                             "ConvStringToString:", ": Language Convert Fail to UTF8!!",
                             "ConvFixedStringToString:", ": Chatting Decode Fail to string!!"}) {
        EXPECT_NE(log.str().find(line), std::string::npos) << line << "\n" << log.str();
    }
    EXPECT_EQ(log.str().find("-D-"), std::string::npos);  // all at the error level
}

// Replaces the tag callbacks with the iconv ones; each test sets m_nEncoding itself.
class ZorIconv : public ZorText {
protected:
    void SetUp() override {
        m_pfnGetEncoding = &IconvGetEncoding;
        m_pfnEncode = &IconvEncode;
        m_pfnDecode = &IconvDecode;
    }
};

// Per code page, the expected bytes come from IconvEncode directly, the sent bytes must equal
// them, and reading them back must return the same text.
TEST_F(ZorIconv, TextRoundTripsThroughTheServersCodePage) {
    struct Case {
        uint32_t number;
        const wchar_t* text;
    };
    const Case cases[] = {{949, L"\uc548\ub155\ud558\uc138\uc694"},
                          {1251, L"\u041f\u0440\u0438\u0432\u0435\u0442"},
                          {936, L"\u4f60\u597d"},
                          {28591, L"caf\u00e9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        m_nEncoding = IconvEncodingOf(c.number);
        std::string expected;
        std::wstring text(c.text);
        ASSERT_TRUE(IconvEncode(m_nEncoding, &text, &expected));
        std::wstring values = L"{\"x0d01\":\"" + text + L"\"}";
        EXPECT_EQ(SentHex(values, 0x0D01),
                  ToHex(reinterpret_cast<const uint8_t*>(expected.data()), expected.size()));
        auto packet = RoundTrip(values);
        ASSERT_TRUE(packet);
        CZORInterface reader;
        // The fresh reader is configured like the sender so it decodes with the same code page.
        Configure(reader);
        std::wstring json;
        ASSERT_TRUE(reader.PacketToJson(packet.get(), json));
        EXPECT_EQ(json, L"{\"x0d01\":\"" + text + L"\"}");
    }

    // Latin-1 cannot hold the Japanese text, so the parameter is dropped and the error quotes it.
    m_nEncoding = IconvEncodingOf(28591);
    auto packet = RoundTrip(L"{\"x0d01\":\"\u65e5\u672c\"}");
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->GetParamCount(), 0u);
    EXPECT_EQ(m_strBuildError, L"String Encoding Fail :\u65e5\u672c");
}

// 0x0DA9 sets the encoding from its text, in decimal or hex spelling: 3b5 is 949 and fde9 is
// 65001; "zz!" and the overflowing number leave it unchanged.
TEST_F(ZorIconv, EncodingNumberLearntFromTheServer) {
    struct Case {
        const char* number;
        PlatformEncoding encoding;
    };
    const Case cases[] = {
        {"949", IconvEncodingOf(949)},
        {"3b5", IconvEncodingOf(949)},
        {"65001", IconvEncodingOf(65001)},
        {"fde9", IconvEncodingOf(65001)},
        {"zz!", 99},
        {"99999999999", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Reset to 99 on each pass so a refused number shows as unchanged.
        m_nEncoding = 99;
        std::string text(c.number);
        // The text parameter after the encoding number is read in the learnt code page.
        std::string korean;
        std::wstring hello(L"\uc548\ub155");
        ASSERT_TRUE(IconvEncode(IconvEncodingOf(949), &hello, &korean));
        std::wstring json = JsonOf({{0x0DA9, Bytes(text.begin(), text.end())},
                                    {0x0D01, Bytes(korean.begin(), korean.end())}});
        EXPECT_EQ(m_reader->m_nEncoding, c.encoding);
        // Only when 949 was learnt can the Korean text be expected back intact.
        if (c.encoding == IconvEncodingOf(949)) {
            EXPECT_NE(json.find(L"\"x0d01\":\"" + hello + L"\""), std::wstring::npos);
        }
        if (c.encoding == 99) {
            // Sent alone so no later text parameter can replace the last error.
            JsonOf({{0x0DA9, Bytes(text.begin(), text.end())}});
            EXPECT_EQ(m_reader->m_strLastError.rfind(L"Invalid Encoding :", 0), 0u);
        }
    }
}

TEST_F(ZorText, ServerVersionLearntFromTheLoginAnswer) {
    // Encoding 0 lets the version text read unconverted.
    m_nEncoding = 0;
    const std::string text = "R6.1.5";
    const Bytes version(text.begin(), text.end());
    // 0x0DA0 in the answer with function code 0x0102 sets the version; "R6.1.5" gives kind R and
    // 6, 1, 5.
    EXPECT_EQ(JsonOf({{0x0DA0, version}}, 0x0102), L"{\"x0da0\":\"R6.1.5\"}");
    ServerVersion learnt;
    ASSERT_TRUE(m_reader->CopyServerVersion(&learnt));
    EXPECT_EQ(learnt.m_nKind, 'R');
    EXPECT_EQ(learnt.m_nMajor, 6);
    EXPECT_EQ(learnt.m_nMinor, 1);
    EXPECT_EQ(learnt.m_nPatch, 5);
    ASSERT_NE(m_reader->GetServerVersion(), nullptr);

    JsonOf({{0x0DA0, version}}, 0x0103);  // not the login answer
    // After an answer with another function code, CopyServerVersion with a null target returns
    // false.
    EXPECT_FALSE(m_reader->CopyServerVersion(nullptr));
    const std::string shortText = "6.1";
    JsonOf({{0x0DA0, Bytes(shortText.begin(), shortText.end())}}, 0x0102);
    // A version text such as "6.1" in the login answer clears the learnt version rather than
    // keeping the old one.
    EXPECT_EQ(m_reader->GetServerVersion(), nullptr);

    CZORInterface zor;
    // A fresh interface given a null version has none to copy.
    zor.SetServerVersion(nullptr);
    EXPECT_FALSE(zor.CopyServerVersion(nullptr));
}
