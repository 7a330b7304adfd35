// How argument lists travel inside WebKit's user messages, both ways.
#include <gtest/gtest.h>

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

    Variant encoded(EncodeList(*list));
    CefRefPtr<CefListValue> decoded = DecodeList(encoded.value);
    ASSERT_EQ(decoded->GetSize(), 8u);
    EXPECT_TRUE(decoded->GetBool(0));
    EXPECT_EQ(decoded->GetInt(1), -7);
    EXPECT_EQ(decoded->GetDouble(2), 2.5);
    EXPECT_EQ(decoded->GetString(3).ToString(), "caf\xc3\xa9");
    EXPECT_EQ(decoded->GetBinary(4)->Bytes(), std::vector<unsigned char>(bytes, bytes + 3));
    EXPECT_EQ(decoded->GetDictionary(5)->GetInt("n"), 3);
    EXPECT_EQ(decoded->GetList(6)->GetString(0).ToString(), "inner");
    EXPECT_EQ(decoded->GetType(7), VTYPE_NULL);
}

TEST(MessageCodecTest, EnvelopeCarriesTheSendingFrame) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetString(0, "payload");
    Variant encoded(EncodeEnvelope(webfw::FrameInfo{1234567890123, "zorclient://app/x", true}, true, *list));
    webfw::FrameInfo frame;
    bool wantsReply = false;
    CefRefPtr<CefListValue> args;
    ASSERT_TRUE(DecodeEnvelope(encoded.value, frame, wantsReply, args));
    EXPECT_EQ(frame.id, 1234567890123);
    EXPECT_EQ(frame.url, "zorclient://app/x");
    EXPECT_TRUE(frame.isMain);
    EXPECT_TRUE(wantsReply);
    EXPECT_EQ(args->GetString(0).ToString(), "payload");
    Variant wrong(g_variant_new("(s)", "x"));
    EXPECT_FALSE(DecodeEnvelope(wrong.value, frame, wantsReply, args));
}

TEST(MessageCodecTest, StrangeInputReadsAsNullOrNothing) {
    Variant notAList(g_variant_new_string("x"));
    EXPECT_EQ(DecodeList(notAList.value)->GetSize(), 0u);
    EXPECT_EQ(DecodeList(nullptr)->GetSize(), 0u);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&builder, "v", g_variant_new_uint64(5));
    Variant odd(g_variant_builder_end(&builder));
    CefRefPtr<CefListValue> decoded = DecodeList(odd.value);
    ASSERT_EQ(decoded->GetSize(), 1u);
    EXPECT_EQ(decoded->GetType(0), VTYPE_NULL);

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
