#pragma once
// Fixed binary records that some IPKTS messages carry instead of information elements: the
// call-log records the client sends (0xD0, 0xD1, 0xD3, 0xD6) and receives (0xF0, 0xF1, 0xF2,
// 0xF3, 0xF5), and the phone commands and lamp states of message 160; with the JSON text that
// stands for them on the page's side. Used by one thread at a time, with its packet.
#include <cstdint>
#include <string>

#include "ipkts/interface/display_code_page.h"
#include "messaging/code_page.h"

// Sizes of the records sent.
inline constexpr uint16_t RECORD_D0_SIZE = 16;
inline constexpr uint16_t RECORD_D1_SIZE = 67;
inline constexpr uint16_t RECORD_D3_SIZE = 38;
inline constexpr uint16_t RECORD_D6_SIZE = 8;
// Sizes of the records received: full (0xF0), list entry (0xF1), short (0xF3), time only (0xF5).
inline constexpr uint16_t RECORD_FULL_SIZE = 95;
inline constexpr uint16_t RECORD_LIST_ENTRY_SIZE = 87;
inline constexpr uint16_t RECORD_SHORT_SIZE = 38;
inline constexpr uint16_t RECORD_TIME_SIZE = 8;
inline constexpr uint16_t LAMP_LIST_MAX = 72;

class CIPKTSRecord {
public:
    // Fills the members from the page's JSON of a record to send. Texts of missing keys become
    // empty; numbers of missing or empty keys keep their value. Always true.
    bool ParseJson(const std::wstring& json);

    // Write the record into a message body of at least the record's size (bytes not set are 0);
    // false when out is null or too small.
    bool WriteD0(uint8_t* out, uint16_t length) const;
    bool WriteD1(uint8_t* out, uint16_t length) const;
    bool WriteD3(uint8_t* out, uint16_t length) const;
    bool WriteD6(uint8_t* out, uint16_t length) const;

    // The display settings of the server whose records are read: names go through the display
    // tables of its language, or through its code page (decoder and encoding) where the
    // language has no table.
    void SetDisplay(uint8_t systemType, uint8_t language, PlatformEncoding languageData,
                    CodePageDecodeFn pfnDecodeText);

    // Build the JSON text of a received record message from its body. A body too short for its
    // record gives "{}" (0xF1: the records that fit) and false.
    bool DecodeF0(const uint8_t* body, uint16_t length);
    // `records` points at the first record (body byte 2), `length` bytes follow; `count` and
    // `recordSize` are body bytes 0 and 1.
    bool DecodeF1(const uint8_t* records, uint16_t length, uint8_t count, uint8_t recordSize);
    bool DecodeF2(const uint8_t* body, uint16_t length);
    bool DecodeF3(const uint8_t* body, uint16_t length);
    bool DecodeF5(const uint8_t* body, uint16_t length);

    const std::wstring& GetJson() const { return m_strJson; }

    std::string m_strDateTime1;  // sent: 14 digits, year to second, then 2 digits of fraction
    std::string m_strNumber;
    std::string m_strName;
    uint16_t m_wAscPort = 0;
    uint16_t m_wAscCo = 0;
    uint8_t m_nDirection = 0;
    uint8_t m_nUnanswer = 0;
    uint8_t m_nCallbackDone = 0;
    uint8_t m_nCallType = 0;
    uint8_t m_nExtType = 0;
    uint8_t m_nIntType = 0;
    uint8_t m_nDisplaySec = 0;
    uint8_t m_nAbsenceReason = 0;
    uint8_t m_nReadConfirm = 0;
    std::string m_strDateTime2;

private:
    enum RecordKind : uint8_t { RECORD_FULL, RECORD_LIST_ENTRY, RECORD_SHORT, RECORD_TIME_ONLY };
    bool DecodeOne(const uint8_t* body, uint16_t length, RecordKind kind);
    void RecordToJson(const uint8_t* record, RecordKind kind);
    void WriteStamp(uint8_t* out) const;

    std::wstring m_strJson;
    CDisplayCodePage m_CodePage;
    PlatformEncoding m_pLanguageData = 0;
    CodePageDecodeFn m_pfnDecodeText = nullptr;
};

// Message 160, sub-type 1: a phone command of 3 data bytes whose first byte is 0x70-0x7F.
// Otherwise out is empty and the result false.
bool PhoneCommandToJson(std::wstring& out, const uint8_t* data, uint16_t length);
// Message 160, sub-type 2: one state byte per lamp; at most 72 lamps, and no more than `count`
// or the bytes present. False (out empty) when there is no lamp.
bool LampListToJson(std::wstring& out, const uint8_t* data, uint16_t count, uint16_t length);
