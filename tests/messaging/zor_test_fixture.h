#pragma once
// A fixture for the ZOR converter: builds packets from the page's value text, sends them through
// their framing and reads them back, and turns hand-made parameters into the page's JSON.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities.h"
#include "messaging/zor_interface.h"
#include "tests/messaging/msg_test_util.h"

namespace zor_test {

class ZorFixture : public testing::Test {
protected:
    static void SetUpTestSuite() { CUtilities::SelectUtf8Locale(); }

    // Called for every interface the fixture makes; tests set callbacks and encodings here.
    virtual void Configure(CZORInterface& /*zor*/) {}

    // The packet built from `values`, framed and reassembled; null when the build fails.
    std::unique_ptr<CMsgPacket> RoundTrip(const std::wstring& values, uint16_t fcode = 0x0101,
                                          bool ipkts = false) {
        CZORInterface builder;
        Configure(builder);
        builder.m_bIPKTS = ipkts;
        bool built =
            builder.BuildPacket(0x1234, static_cast<uint8_t>(fcode >> 8),
                                static_cast<uint8_t>(fcode), values, 1, 0, 0, 0x11, 0x22, 0x33);
        m_strBuildError = builder.m_strLastError;
        if (!built) return nullptr;
        auto sent = builder.DetachPacket();
        return Reassemble(*sent);
    }

    // The value of parameter `id` built from `values`, in hexadecimal; "-" when it is missing.
    std::string SentHex(const std::wstring& values, uint16_t id, uint16_t fcode = 0x0101,
                        bool ipkts = false) {
        auto packet = RoundTrip(values, fcode, ipkts);
        if (!packet) return "build failed";
        int length = 0;
        const uint8_t* value = packet->GetParam(id, &length);
        return value ? ToHex(value, static_cast<size_t>(length)) : "-";
    }

    // The page's JSON of a received packet holding the given parameters.
    std::wstring JsonOf(const std::vector<std::pair<uint16_t, Bytes>>& params,
                        uint16_t fcode = 0x0101, bool ipkts = false) {
        CMsgPacket sent(true);
        for (const auto& [id, bytes] : params) {
            const uint8_t empty = 0;
            sent.AddParam(id, static_cast<uint16_t>(bytes.size()),
                          bytes.empty() ? &empty : bytes.data());
        }
        uint8_t mfc = static_cast<uint8_t>(fcode >> 8), sfc = static_cast<uint8_t>(fcode);
        if (ipkts) {
            sent.MakeSendBufIPKTS(1, mfc, sfc);
        } else {
            sent.MakeSendBuf(1, 0, 0, 2, 3, 1, mfc, sfc, 4);
        }
        auto received = Reassemble(sent);
        received->m_bViaIPKTS = ipkts;
        m_reader = std::make_unique<CZORInterface>();
        Configure(*m_reader);
        m_reader->m_bIPKTS = received->m_bViaIPKTS;
        std::wstring json;
        if (!m_reader->PacketToJson(received.get(), json)) return L"refused";
        return json;
    }

    // The JSON value of a packet of one parameter; "-" when the member is left out.
    std::wstring ValueOf(uint16_t id, const std::string& hex, uint16_t fcode = 0x0101,
                         bool ipkts = false) {
        std::wstring json = JsonOf({{id, FromHex(hex)}}, fcode, ipkts);
        std::wstring prefix;
        CUtilities::FormatStringW(prefix, L"{\"x%04x\":\"", id);
        if (json == L"{}") return L"-";
        if (json.compare(0, prefix.size(), prefix) != 0 || json.size() < prefix.size() + 2) {
            return L"malformed: " + json;
        }
        return json.substr(prefix.size(), json.size() - prefix.size() - 2);
    }

    std::wstring m_strBuildError;
    std::unique_ptr<CZORInterface> m_reader;  // the interface of the last JsonOf
};

}  // namespace zor_test
