// How argument lists travel inside WebKit's user messages, both ways.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/webfw/webkit/message_codec.h"

namespace {

using webfw::codec::DecodeEnvelope;
using webfw::codec::DecodeList;
using webfw::codec::EncodeEnvelope;
using webfw::codec::EncodeList;

// Takes the floating reference of a freshly encoded variant.
struct Variant {
    explicit Variant(GVariant* v) : value(g_variant_ref_sink(v)) {}
    ~Variant() { g_variant_unref(value); }
    GVariant* value;
};

TEST(MessageCodecTest, EveryValueTypeSurvivesTheTrip) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetBool(0, true);
    list->SetInt(1, -7);
    list->SetDouble(2, 2.5);
    list->SetString(3, "caf\xc3\xa9");
    const unsigned char bytes[] = {0, 1, 255};
    list->SetBinary(4, CefBinaryValue::Create(bytes, sizeof bytes));
    CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
    dictionary->SetInt("n", 3);
    list->SetDictionary(5, dictionary);
    CefRefPtr<CefListValue> nested = CefListValue::Create();
    nested->SetString(0, "inner");
    list->SetList(6, nested);
    list->SetNull(7);
    // Text arrives whole: a NUL stays, a lone surrogate becomes U+FFFD.
    list->SetString(8, CefString(std::u16string(u"a\0b\xD800"
                                                u"c",
                                                5)));

    Variant encoded(EncodeList(*list));
    CefRefPtr<CefListValue> decoded = DecodeList(encoded.value);
    ASSERT_EQ(decoded->GetSize(), 9u);
    EXPECT_TRUE(decoded->GetBool(0));
    EXPECT_EQ(decoded->GetInt(1), -7);
    EXPECT_EQ(decoded->GetDouble(2), 2.5);
    EXPECT_EQ(decoded->GetString(3).ToString(), "caf\xc3\xa9");
    EXPECT_EQ(decoded->GetBinary(4)->Bytes(), std::vector<unsigned char>(bytes, bytes + 3));
    EXPECT_EQ(decoded->GetDictionary(5)->GetInt("n"), 3);
    EXPECT_EQ(decoded->GetList(6)->GetString(0).ToString(), "inner");
    EXPECT_EQ(decoded->GetType(7), VTYPE_NULL);
    EXPECT_EQ(decoded->GetString(8).ToString16(), std::u16string(u"a\0b\xFFFD"
                                                                 u"c",
                                                                 5));
}

TEST(MessageCodecTest, EnvelopeCarriesTheSendingFrame) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetString(0, "payload");
    Variant encoded(
        EncodeEnvelope(webfw::FrameInfo{1234567890123, "zorclient://app/x", true}, true, *list));
    webfw::FrameInfo frame;
    bool wantsReply = false;
    CefRefPtr<CefListValue> args = CefListValue::Create();
    ASSERT_TRUE(DecodeEnvelope(encoded.value, frame, wantsReply, *args));
    EXPECT_EQ(frame.id, 1234567890123);
    EXPECT_EQ(frame.url, "zorclient://app/x");
    EXPECT_TRUE(frame.isMain);
    EXPECT_TRUE(wantsReply);
    EXPECT_EQ(args->GetString(0).ToString(), "payload");
    Variant wrong(g_variant_new("(s)", "x"));
    EXPECT_FALSE(DecodeEnvelope(wrong.value, frame, wantsReply, *args));
}

Variant Bytes(const std::string& bytes) {
    return Variant(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
}

TEST(MessageCodecTest, EnvelopeCutInItsHeaderIsRefused) {
    webfw::FrameInfo frame;
    bool wantsReply = false;
    CefRefPtr<CefListValue> args = CefListValue::Create();
    // Frame id and flags, then an address longer than the bytes that follow.
    const std::string header("\x01\0\0\0\0\0\0\0\x01\x01\xff\0\0\0ab", 16);
    EXPECT_FALSE(DecodeEnvelope(Bytes(header).value, frame, wantsReply, *args));
    EXPECT_FALSE(DecodeEnvelope(Bytes(header.substr(0, 9)).value, frame, wantsReply, *args));
}

TEST(MessageCodecTest, BatchCarriesItsRecordsInOrderAndStopsAtACutOne) {
    using Record = std::pair<std::string, std::string>;
    auto read = [](GVariant* batch, uint64_t& token, std::vector<Record>& records) {
        return webfw::codec::ForEachRecord(
            batch, token, [&](const std::string& name, const uint8_t* body, size_t size) {
                records.emplace_back(name, std::string(reinterpret_cast<const char*>(body), size));
            });
    };
    webfw::codec::BatchWriter writer;
    writer.Add("first", std::string("a\0b", 3));
    writer.Add("", "");
    writer.Add("third", "ccc");
    EXPECT_EQ(writer.Count(), 3u);
    Variant batch(writer.Finish(0x1122334455667788));
    EXPECT_EQ(writer.Count(), 0u);
    ASSERT_TRUE(webfw::codec::IsBatch(batch.value));
    uint64_t token = 0;
    std::vector<Record> records;
    EXPECT_TRUE(read(batch.value, token, records));
    EXPECT_EQ(token, 0x1122334455667788u);
    EXPECT_EQ(records, (std::vector<Record>{{"first", std::string("a\0b", 3)}, {"", ""}, {"third", "ccc"}}));

    // A record whose length runs past the end: the ones before it are read, it is not.
    const std::string good("\x01\0\0\0x\x01\0\0\0y", 10);
    const std::string cut = good + std::string("\x01\0\0\0z\xff\xff\xff\x7fzz", 11);
    Variant cutBatch(g_variant_new("(t@ay)", static_cast<guint64>(5),
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, cut.data(), cut.size(), 1)));
    records.clear();
    EXPECT_FALSE(read(cutBatch.value, token, records));
    EXPECT_EQ(token, 5u);
    EXPECT_EQ(records, (std::vector<Record>{{"x", "y"}}));
    // Ordinary parameters are never a batch.
    EXPECT_FALSE(webfw::codec::IsBatch(Bytes(good).value));
    EXPECT_FALSE(read(Bytes(good).value, token, records));
}

// A value that runs past the size given reads as null, even where the bytes after it are a whole
// value: a reader that passed the end would return them.
TEST(MessageCodecTest, ValuesEndAtTheSizeGiven) {
    const std::string one("\x01\0\0\0", 4);
    for (const std::string& whole : {one + std::string("\x04\x03\0\0\0abc", 8),
                                     one + std::string("\x02\x05\0\0\0", 5)}) {
        CefRefPtr<CefProcessMessage> message = webfw::codec::DecodeMessage(
            "m", reinterpret_cast<const uint8_t*>(whole.data()), whole.size() - 2);
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        EXPECT_EQ(args->GetSize(), 1u) << testing::PrintToString(whole);
        EXPECT_EQ(args->GetType(0), VTYPE_NULL) << testing::PrintToString(whole);
    }
}

TEST(MessageCodecTest, StrangeInputReadsAsNullOrNothing) {
    Variant notAList(g_variant_new_string("x"));
    EXPECT_EQ(DecodeList(notAList.value)->GetSize(), 0u);
    EXPECT_EQ(DecodeList(nullptr)->GetSize(), 0u);
    // Bytes from a faulty or hostile sender: what was read before the fault stays, nothing
    // is sized from a count the bytes cannot hold.
    struct Case {
        std::string bytes;
        size_t size;
        cef_value_type_t first;
    };
    const std::string one("\x01\0\0\0", 4);
    const Case cases[] = {
        {"", 0, VTYPE_INVALID},
        {std::string("\xff\xff\xff\x7f", 4), 0, VTYPE_INVALID},
        {one + "\x09", 1, VTYPE_NULL},
        {one + std::string("\x04\xff\xff\xff\xff", 5), 1, VTYPE_NULL},
        {one + std::string("\x07\xff\xff\xff\x7f", 5), 1, VTYPE_LIST},
        {one + std::string("\x02\x05\0\0\0", 5), 1, VTYPE_INT},
        {one + std::string("\x02\x05", 2), 1, VTYPE_NULL},
    };
    for (const Case& c : cases) {
        Variant bytes = Bytes(c.bytes);
        CefRefPtr<CefListValue> decoded = DecodeList(bytes.value);
        EXPECT_EQ(decoded->GetSize(), c.size) << testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded->GetType(0), c.first) << testing::PrintToString(c.bytes);
    }

    // Deeper than the limit: the innermost levels read as null, and nothing overflows.
    CefRefPtr<CefListValue> deep = CefListValue::Create();
    for (int i = 0; i < webfw::codec::kMaxDepth + 10; ++i) {
        CefRefPtr<CefListValue> outer = CefListValue::Create();
        outer->SetList(0, deep);
        deep = outer;
    }
    Variant encoded(EncodeList(*deep));
    CefRefPtr<CefListValue> level = DecodeList(encoded.value);
    int depth = 0;
    while (level->GetType(0) == VTYPE_LIST) {
        level = level->GetList(0);
        ++depth;
    }
    EXPECT_EQ(depth, webfw::codec::kMaxDepth);
    EXPECT_EQ(level->GetType(0), VTYPE_NULL);
}

}  // namespace

namespace {

// A renderer's argument list left encoded is read with a bound on its own strings: a text of more
// units than the bound comes as its head only, and its index is reported; the byte count decides
// where it can (one byte per unit at best, three at worst) and the units are counted between.
TEST(MessageCodecTest, EncodedArgumentsReadLongTextsOnlyAsTheirHead) {
    const std::string threeByte = "\xe2\x82\xac";  // one unit in three bytes
    const std::string fourByte = "\xf0\x9f\x98\x80";  // two units in four bytes
    auto repeat = [](const std::string& piece, size_t times) {
        std::string text;
        for (size_t i = 0; i < times; ++i) text += piece;
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        size_t bound;
        bool cut;
        std::u16string head;
    };
    const Case cases[] = {
        {"ASCII at the bound", std::string(64, 'a'), 64, false, {}},
        {"ASCII past the bound", std::string(65, 'a'), 64, true, std::u16string(8, u'a')},
        {"three-byte units at the bound", repeat(threeByte, 64), 64, false, {}},
        {"three-byte units past it", repeat(threeByte, 65), 64, true, std::u16string(8, u'\u20ac')},
        {"pairs at the bound", repeat(fourByte, 32), 64, false, {}},
        {"pairs past it", repeat(fourByte, 33), 64, true, u"\U0001F600\U0001F600\U0001F600\U0001F600"},
        {"far past, not counted", std::string(1000, 'b'), 64, true, std::u16string(8, u'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CefRefPtr<CefListValue> list = CefListValue::Create();
        list->SetInt(0, 7);
        list->SetString(1, c.text);
        CefRefPtr<CefListValue> nested = CefListValue::Create();
        nested->SetString(0, c.text);
        list->SetList(2, nested);
        const webfw::FrameInfo frame{3, "zorclient://app/", true};
        Variant encoded(EncodeEnvelope(frame, true, *list));

        webfw::FrameInfo read;
        bool wantsReply = false;
        std::unique_ptr<webfw::EncodedArguments> arguments =
            webfw::codec::DecodeEnvelopeHeader(encoded.value, read, wantsReply);
        ASSERT_TRUE(arguments);
        EXPECT_EQ(read.url, frame.url);
        EXPECT_TRUE(wantsReply);
        CefRefPtr<CefListValue> decoded = CefListValue::Create();
        std::vector<size_t> cut;
        arguments->Read(*decoded, c.bound, 8, cut);
        ASSERT_EQ(decoded->GetSize(), 3u);
        EXPECT_EQ(decoded->GetInt(0), 7);
        EXPECT_EQ(cut, c.cut ? std::vector<size_t>{1} : std::vector<size_t>{});
        EXPECT_EQ(decoded->GetString(1).ToString16(), c.cut ? c.head : CefString(c.text).ToString16());
        EXPECT_EQ(decoded->GetList(2)->GetString(0).ToString(), c.text) << "nested texts are read whole";
    }
}

}  // namespace
