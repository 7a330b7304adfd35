// Call-log records sent and received, phone commands and lamp lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "desktop/code_page.h"
#include "ipkts/interface/display_code_page.h"
#include "ipkts/interface/ipkts_record.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Calls one of the record writers with exactly its size, which must succeed, then with one byte
// less, which must fail. Four 0xEE guard bytes follow the record, and the first of them must still
// be untouched. Only the record's own bytes are returned.
Bytes Written(const CIPKTSRecord& record, bool (CIPKTSRecord::*write)(uint8_t*, uint16_t) const,
              uint16_t size) {
    Bytes out(size + 4, 0xEE);
    EXPECT_TRUE((record.*write)(out.data(), size));
    EXPECT_FALSE((record.*write)(out.data(), static_cast<uint16_t>(size - 1)));
    EXPECT_EQ(out[size], 0xEE);
    out.resize(size);
    return out;
}

TEST(SentRecords, FieldsAtTheirOffsets) {
    CIPKTSRecord record;
    // date_time_1 is read as pairs 21, 03, 15, 09, 05, 07, with a trailing 12 as the fraction. In
    // the written stamp these become 0x15, 0x03, 0x0F, 0x09, 0x05, 0x07 and then 12 as the
    // big-endian 0x00 0x0C.
    record.ParseJson(
        L"{\"date_time_1\":\"21031509050712\",\"number\":\"201\",\"name\":\"Ann\","
        L"\"asc_port\":\"258\",\"asc_co\":\"3\",\"direction\":\"1\",\"call_type\":\"4\","
        L"\"ext_type\":\"5\",\"int_type\":\"6\",\"display_sec\":\"7\",\"absence_reason\":\"8\"}");

    // D0 has none of the parsed fields, so it is 16 zero bytes.
    EXPECT_EQ(Written(record, &CIPKTSRecord::WriteD0, RECORD_D0_SIZE), Bytes(16, 0));
    EXPECT_EQ(Written(record, &CIPKTSRecord::WriteD6, RECORD_D6_SIZE),
              (Bytes{0x15, 0x03, 0x0F, 0x09, 0x05, 0x07, 0x00, 0x0C}));

    // D3 starts with the same 8-byte stamp and leaves bytes 8 to 30 zero. From byte 31 come "201",
    // asc_port 258 as 0x01 0x02, direction 1 and call_type 4.
    Bytes d3 = Written(record, &CIPKTSRecord::WriteD3, RECORD_D3_SIZE);
    EXPECT_EQ(Bytes(d3.begin(), d3.begin() + 8),
              (Bytes{0x15, 0x03, 0x0F, 0x09, 0x05, 0x07, 0x00, 0x0C}));
    EXPECT_EQ(Bytes(d3.begin() + 8, d3.begin() + 31), Bytes(23, 0));
    EXPECT_EQ(Bytes(d3.begin() + 31, d3.end()), (Bytes{'2', '0', '1', 0x01, 0x02, 0x01, 0x04}));

    // D1 has the number at offset 0 and the name at 26. From 58 come asc_port 258 and asc_co 3,
    // each in two bytes, then call_type to absence_reason, one byte each; direction does not
    // appear.
    Bytes d1 = Written(record, &CIPKTSRecord::WriteD1, RECORD_D1_SIZE);
    Bytes expected(RECORD_D1_SIZE, 0);
    std::memcpy(&expected[0], "201", 3);
    std::memcpy(&expected[26], "Ann", 3);
    const Bytes tail = {0x01, 0x02, 0x00, 0x03, 4, 5, 6, 7, 8};
    std::copy(tail.begin(), tail.end(), expected.begin() + 58);
    EXPECT_EQ(d1, expected);
}

TEST(SentRecords, JsonKeysAndLimits) {
    CIPKTSRecord record;
    // The first parse sets values that the second parse then leaves out or gives as empty.
    record.ParseJson(L"{\"asc_port\":\"7\",\"number\":\"1\",\"name\":\"x\"}");
    // Missing number keys keep their values; missing texts become empty.
    record.ParseJson(L"{\"direction\":\"2\",\"asc_port\":\"\"}");
    // The empty asc_port in the second parse also left 7 in place.
    EXPECT_EQ(record.m_wAscPort, 7);
    EXPECT_EQ(record.m_nDirection, 2);
    // Number and name were absent from the second parse, yet they are cleared.
    EXPECT_EQ(record.m_strNumber, "");
    EXPECT_EQ(record.m_strName, "");

    // Texts longer than their field are cut between characters.
    record.ParseJson(L"{\"name\":\"a" + std::wstring(40, L'\u00e9') +
                     L"\",\"number\":\"123456789012345678901234567890\"}");
    // The number field is 26 bytes wide, so 30 digits keep their first 26.
    Bytes d1 = Written(record, &CIPKTSRecord::WriteD1, RECORD_D1_SIZE);
    EXPECT_EQ(std::string(d1.begin(), d1.begin() + 26), "12345678901234567890123456");
    // "a" plus 15 é is 31 bytes; a 16th é would need bytes 32 and 33 and is dropped, leaving the
    // field's last byte 0.
    std::string name = "a";
    for (int i = 0; i < 15; ++i) name += "\xC3\xA9";
    name += '\0';
    EXPECT_EQ(std::string(d1.begin() + 26, d1.begin() + 58), name);

    // A short or broken time stamp leaves the broken pairs 0.
    record.ParseJson(L"{\"date_time_1\":\"2103xx0905\"}");
    // The pairs 21, 03, xx, 09, 05 become 21, 3, 0, 9, 5; the missing second and fraction stay 0.
    EXPECT_EQ(Written(record, &CIPKTSRecord::WriteD6, RECORD_D6_SIZE),
              (Bytes{21, 3, 0, 9, 5, 0, 0, 0}));
}

// An 8-byte stamp in the order year, month, day, hour, minute, second, with the fraction
// big-endian in the last two bytes.
Bytes Stamp(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
            uint16_t fraction) {
    return {year,
            month,
            day,
            hour,
            minute,
            second,
            static_cast<uint8_t>(fraction >> 8),
            static_cast<uint8_t>(fraction & 0xFF)};
}

// A full record: stamp, number, name, then the numbers and two more stamps.
Bytes FullRecord(const std::string& number, const Bytes& name, uint16_t size = RECORD_FULL_SIZE) {
    // Layout of the record: stamp at 0, number from 8, name from 34, asc_port in 66 and 67, and
    // asc_co in 69. Bytes 70 to 78 follow, then a second stamp at 79 and a third at 87.
    Bytes record(size, 0);
    const Bytes stamp = Stamp(21, 3, 15, 9, 5, 7, 120);
    std::copy(stamp.begin(), stamp.end(), record.begin());
    std::copy(number.begin(), number.end(), record.begin() + 8);
    std::copy(name.begin(), name.end(), record.begin() + 34);
    record[66] = 0x01, record[67] = 0x02;  // asc_port 258
    record[69] = 3;                        // asc_co
    // Bytes 70 to 78 get 1 to 9, which appear in FULL_MEMBERS as direction through read_confirm,
    // in that order.
    for (int i = 70; i <= 78; ++i) record[i] = static_cast<uint8_t>(i - 69);
    const Bytes second = Stamp(1, 2, 3, 4, 5, 6, 0);
    std::copy(second.begin(), second.end(), record.begin() + 79);
    // Records shorter than RECORD_FULL_SIZE get no third stamp, since bytes 87 to 94 would not
    // fit.
    if (size >= RECORD_FULL_SIZE) {
        const Bytes third = Stamp(99, 12, 31, 23, 59, 59, 65535);
        std::copy(third.begin(), third.end(), record.begin() + 87);
    }
    return record;
}

// date_time_2 shows that the year is printed without padding while the other parts take two
// digits. The fraction is printed as a plain decimal: 0 here, and 120 and 65535 elsewhere.
const wchar_t FULL_MEMBERS[] =
    L"\"asc_port\":\"258\",\"asc_co\":\"3\",\"direction\":\"1\",\"unanswer\":\"2\","
    L"\"callback_done\":\"3\",\"call_type\":\"4\",\"ext_type\":\"5\",\"int_type\":\"6\","
    L"\"display_sec\":\"7\",\"absence_reason\":\"8\",\"read_confirm\":\"9\","
    L"\"date_time_2\":\"1-02-03 04:05:06.0\"";

TEST(ReceivedRecords, ShortAndTimeOnly) {
    Bytes body = Stamp(21, 3, 15, 9, 5, 7, 120);
    body.resize(RECORD_SHORT_SIZE, 0);
    std::memcpy(&body[8], "201", 3);
    // Bytes 35, 36 and 37 come out as asc_port 1, direction 0 and call_type 1.
    body[35] = 1, body[36] = 0, body[37] = 1;
    CIPKTSRecord record;
    EXPECT_TRUE(record.DecodeF3(body.data(), static_cast<uint16_t>(body.size())));
    EXPECT_EQ(record.GetJson(),
              L"{\"date_time_1\":\"21-03-15 09:05:07.120\",\"number\":\"201\",\"asc_port\":\"1\","
              L"\"direction\":\"0\",\"call_type\":\"1\"}");
    // F5 reads only the stamp, and its JSON replaces that of the earlier decode.
    EXPECT_TRUE(record.DecodeF5(body.data(), RECORD_TIME_SIZE));
    EXPECT_EQ(record.GetJson(), L"{\"date_time_1\":\"21-03-15 09:05:07.120\"}");

    // Bodies too short for their record are not read.
    EXPECT_FALSE(record.DecodeF3(body.data(), RECORD_SHORT_SIZE - 1));
    // A refused decode leaves an empty object, not the previous record.
    EXPECT_EQ(record.GetJson(), L"{}");
    // F0 needs a full record, so a body of the short size is refused.
    EXPECT_FALSE(record.DecodeF0(body.data(), RECORD_SHORT_SIZE));
    EXPECT_EQ(record.GetJson(), L"{}");
    EXPECT_FALSE(record.DecodeF5(nullptr, 8));
}

// Names and numbers from the server are escaped; names go through the display tables and are
// trimmed.
TEST(ReceivedRecords, FullRecordWithNameToEscape) {
    // Leading and trailing blanks, quotes and a backslash test trimming and escaping together.
    const std::string name = "  Ann \"A\\B\" ";
    CIPKTSRecord record;
    // No decoder is given, so the name bytes take the display tables only.
    record.SetDisplay(0, 0, 0, nullptr);
    const Bytes body = FullRecord("20\"1", Bytes(name.begin(), name.end()));
    EXPECT_TRUE(record.DecodeF0(body.data(), static_cast<uint16_t>(body.size())));
    // The name is trimmed to Ann "A\B" before escaping, and the number's quote is escaped the same
    // way.
    EXPECT_EQ(record.GetJson(),
              std::wstring(L"{\"date_time_1\":\"21-03-15 09:05:07.120\","
                           L"\"number\":\"20\\\"1\",\"name\":\"Ann \\\"A\\\\B\\\"\",") +
                  FULL_MEMBERS + L",\"date_time_3\":\"99-12-31 23:59:59.65535\"}");
}

TEST(ReceivedRecords, NamesInTheServersCodePage) {
    const Bytes korean = {0xBE, 0xC8, 0xB3, 0xE7};  // 안녕 in code page 949
    const Bytes cyrillic = {0xA0, 0xC1};            // А а in the display table
    struct Case {
        uint16_t country;
        const Bytes* name;
        std::wstring expected;
    } cases[] = {
        {0x82FF, &korean, L"\uC548\uB155"},
        {0x7FFF, &cyrillic, L"\u0410\u0430"},
    };
    for (const Case& c : cases) {
        CIPKTSRecord record;
        // The display language and the encoding both come from the country number, and the decoder
        // is DecodeCodePageText.
        record.SetDisplay(0, static_cast<uint8_t>(LanguageFromCountry(c.country)),
                          ToNSStringEncoding(EncodingFromCountry(c.country)), DecodeCodePageText);
        const Bytes body = FullRecord("1", *c.name);
        ASSERT_TRUE(record.DecodeF0(body.data(), static_cast<uint16_t>(body.size())));
        // On failure, the JSON is printed with each wide character narrowed to one byte.
        EXPECT_NE(record.GetJson().find(L"\"name\":\"" + c.expected + L"\""), std::wstring::npos)
            << std::string(record.GetJson().begin(), record.GetJson().end());
    }
}

TEST(ReceivedRecords, ListAndDelete) {
    CIPKTSRecord record;
    // Zero records with no body still succeed and give an empty array.
    EXPECT_TRUE(record.DecodeF1(nullptr, 0, 0, 0));
    EXPECT_EQ(record.GetJson(), L"[]");

    const uint8_t size = 90;  // a larger stride than the entry itself
    // 90 is below RECORD_FULL_SIZE, so FullRecord writes no third stamp, and the expected members
    // end with date_time_2.
    Bytes records = FullRecord("1", {'A'}, size);
    const Bytes second = FullRecord("2", {'B'}, size);
    records.insert(records.end(), second.begin(), second.end());
    const std::wstring first =
        L"{\"date_time_1\":\"21-03-15 09:05:07.120\",\"number\":\"1\","
        L"\"name\":\"A\"," +
        std::wstring(FULL_MEMBERS) + L"}";
    const std::wstring next =
        L"{\"date_time_1\":\"21-03-15 09:05:07.120\",\"number\":\"2\","
        L"\"name\":\"B\"," +
        std::wstring(FULL_MEMBERS) + L"}";
    record.SetDisplay(0, 0, 0, nullptr);
    // Two records at a stride of 90 read 180 bytes, exactly the body.
    EXPECT_TRUE(record.DecodeF1(records.data(), static_cast<uint16_t>(records.size()), 2, size));
    EXPECT_EQ(record.GetJson(), L"[" + first + L"," + next + L"]");

    // Only the records that fit are listed.
    EXPECT_FALSE(record.DecodeF1(records.data(), static_cast<uint16_t>(records.size()), 3, size));
    // Asking for three records in a body of two fails, yet the two that fit are listed.
    EXPECT_EQ(record.GetJson(), L"[" + first + L"," + next + L"]");
    // A stride of 40 is too short for one entry, so nothing is listed and the decode fails.
    EXPECT_FALSE(record.DecodeF1(records.data(), static_cast<uint16_t>(records.size()), 2, 40));
    EXPECT_EQ(record.GetJson(), L"[]");

    const Bytes deletion = {0x01, 0x02};
    // The two bytes are read big-endian as delete type 258.
    EXPECT_TRUE(record.DecodeF2(deletion.data(), 2));
    EXPECT_EQ(record.GetJson(), L"{\"delete_type\":\"258\"}");
    // One byte is too short, so the decode fails and leaves an empty object.
    EXPECT_FALSE(record.DecodeF2(deletion.data(), 1));
    EXPECT_EQ(record.GetJson(), L"{}");
}

TEST(PhoneCommands, CommandText) {
    std::wstring json;
    const Bytes command = {0x71, 0x03, 0x05};
    // Command byte 0x71 gives phone_cmd_type 1, and the remaining bytes are listed in decimal
    // under x70, separated by blanks.
    EXPECT_TRUE(PhoneCommandToJson(json, command.data(), 3));
    EXPECT_EQ(json, L"{ \"phone_cmd_type\":1, \"x70\":\"3 5\"}");
    const Bytes other = {0x81, 0x03, 0x05};
    // An unknown command byte fails and clears the JSON.
    EXPECT_FALSE(PhoneCommandToJson(json, other.data(), 3));
    EXPECT_EQ(json, L"");
    // A 2-byte body is refused.
    EXPECT_FALSE(PhoneCommandToJson(json, command.data(), 2));
}

TEST(PhoneCommands, LampList) {
    std::wstring json;
    const Bytes two = {0x25, 0xE1};
    // Each lamp is one byte: the low nibble is the flashing rate, and the high nibble picks the
    // colour (0x2 gives 1, 0xE gives 2). Lamps at index 0 and 1 are numbered 64 and 65.
    EXPECT_TRUE(LampListToJson(json, two.data(), 2, 2));
    EXPECT_EQ(json,
              L"{ \"phone_cmd_type\":2,  \"count\":2, \"values\":["
              L"{\"ledid\":64, \"color\":1, \"flashingrate\":5},"
              L"{\"ledid\":65, \"color\":2, \"flashingrate\":1}]}");

    // Lamp 24 is 98; colours by the high nibble; at most 72 lamps and the bytes present.
    Bytes many(100, 0x0F);
    // 0x90 gives colour 4 with rate 0.
    many[24] = 0x90;
    // 100 bytes and a count of 100 are capped at 72 lamps. The last lamp, number 145, has byte
    // 0x0F, which gives colour 3 with rate 15.
    EXPECT_TRUE(LampListToJson(json, many.data(), 100, 100));
    EXPECT_NE(json.find(L"\"count\":72,"), std::wstring::npos);
    EXPECT_NE(json.find(L"{\"ledid\":98, \"color\":4, \"flashingrate\":0}"), std::wstring::npos);
    EXPECT_NE(json.find(L"{\"ledid\":145, \"color\":3, \"flashingrate\":15}]}"),
              std::wstring::npos);
    // With 5 bytes and a count of 3, the smaller value decides.
    EXPECT_TRUE(LampListToJson(json, many.data(), 5, 3));
    EXPECT_NE(json.find(L"\"count\":3,"), std::wstring::npos);
    // An empty body fails and clears the JSON.
    EXPECT_FALSE(LampListToJson(json, many.data(), 0, 100));
    EXPECT_EQ(json, L"");
}

}  // namespace
