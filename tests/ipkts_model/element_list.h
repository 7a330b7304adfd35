#pragma once
// Reads a received message body element by element, the way a message object walks its list,
// and joins the elements' JSON members. Shared by the element tests, the fuzz target and the
// benchmark.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipkts/interface/ie_value.h"

namespace ipkts_test {

using ElementList = std::vector<std::unique_ptr<CIEValue>>;

inline ElementList DecodeBody(const IEValueSettings& settings, const uint8_t* body, size_t size) {
    ElementList elements;
    uint16_t remaining = static_cast<uint16_t>(size);
    uint16_t inner = 0;
    const uint8_t* at = body;
    while (remaining >= 2) {
        auto element = std::make_unique<CIEValue>(settings);
        const uint8_t* next = element->DecodeForMessage(at, remaining, &remaining, &inner);
        if (!next) break;
        at = next;
        elements.push_back(std::move(element));
    }
    return elements;
}

inline ElementList DecodeBody(const IEValueSettings& settings, const std::vector<uint8_t>& body) {
    return DecodeBody(settings, body.data(), body.size());
}

// The JSON members in the order read, each with its occurrence number within its id.
inline std::vector<std::wstring> JsonMembers(const ElementList& elements) {
    std::vector<std::wstring> members;
    std::map<uint8_t, uint8_t> occurrences;
    for (const auto& element : elements) {
        std::wstring member;
        element->ToJson(member, occurrences[element->GetID()]++);
        members.push_back(member);
    }
    return members;
}

inline std::wstring BodyToJson(const ElementList& elements) {
    std::wstring json = L"{ ";
    bool first = true;
    for (const std::wstring& member : JsonMembers(elements)) {
        if (!first) json += L", ";
        json += member;
        first = false;
    }
    return json + L"}";
}

}  // namespace ipkts_test
