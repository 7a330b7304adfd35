// The "info_cmd:" family: what the page may know about the machine (operating system, network
// addresses with the Wi-Fi state, sound devices), answered as one hand-written JSON object with
// one blank after every comma. It only reads; every text from the system is JSON-escaped, so a
// device or interface name holding a quote or a backslash still gives valid JSON.
#include <sys/socket.h>

#include <map>

#include "controller/controller_state.h"
#include "controller/query_form.h"
#include "controller/query_handler.h"
#include "controller/query_trace.h"
#include "core/constants.h"
#include "core/debug_trace.h"
#include "core/utilities.h"
#include "desktop/audio_devices.h"
#include "desktop/folders.h"
#include "desktop/system_monitors.h"

namespace {

constexpr size_t kInfoPrefixLength = sizeof "info_cmd:" - 1;

// A UTF-8 text from the system as a quoted JSON string.
std::wstring Quoted(const std::string& text) {
    std::wstring wide = CUtilities::Utf8ToWide(text);
    CUtilities::EscapeJsonTextW(wide);
    return L"\"" + wide + L"\"";
}

std::string ValueOf(const std::map<std::string, std::string>& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

std::wstring OSAnswer() {
    std::string type, major, minor;
    GetOSInfo(type, major, minor);
    return L"{\"OS\":\"OSX\", \"DisplayName\":" + Quoted(type) + L", \"MajorVer\":" +
           Quoted(major) + L", \"MinorVer\":" + Quoted(minor) + L"}";
}

// Empty when the system lists no address.
std::wstring NetworkAnswer() {
    std::multimap<std::string, InterfaceAddressInfo> addresses;
    const int count = CUtilities::GetNetworkInterfaces(addresses);
    if (count <= 0) return std::wstring();
    std::wstring answer = L"{\"Count\":" + std::to_wstring(addresses.size()) + L", \"Values\":[";
    bool first = true;
    for (const auto& [name, info] : addresses) {
        answer += first ? L"{" : L", {";
        first = false;
        answer += L"\"name\":" + Quoted(name) +
                  L", \"IPv6\":" + (info.m_nFamily == AF_INET ? L"0" : L"1") +
                  L", \"Addr\":" + Quoted(info.m_strAddress) +
                  L", \"HWAddr\":" + Quoted(info.m_strMac) + L"}";
    }
    bool powerOn = false;
    std::string ssid, wifiInterface;
    GetWiFiState(powerOn, ssid, wifiInterface);
    answer += L"], \"WiFi\":\"" + std::wstring(powerOn ? L"on" : L"off") + L"\", \"SSID\":" +
              Quoted(ssid) + L", \"WiFiInterface\":" + Quoted(wifiInterface) + L"}";
    return answer;
}

// "N", "[...]" of one direction's devices. The default flag is a bare number; a record without
// one reads as 0, so the answer stays valid JSON.
std::wstring DeviceMembers(const wchar_t* countKey, const wchar_t* listKey,
                           const AudioDeviceList& devices) {
    std::wstring members = L"\"" + std::wstring(countKey) + L"\":" +
                           std::to_wstring(devices.size()) + L", \"" + listKey + L"\":[";
    bool first = true;
    for (const auto& [name, record] : devices) {
        const std::string flag = ValueOf(record, DEVICE_KEY_DEFAULT);
        members += first ? L"{" : L", {";
        first = false;
        members += L"\"DeviceName\":" + Quoted(name) +
                   L", \"Manufacture\":" + Quoted(ValueOf(record, DEVICE_KEY_MANUFACTURE)) +
                   L", \"DeviceUID\":" + Quoted(ValueOf(record, DEVICE_KEY_UID)) +
                   L", \"Default\":" + (flag == "1" ? L"1" : L"0") + L"}";
    }
    return members + L"]";
}

}  // namespace

bool CQueryHandler::ProcessInfoQuery(const std::wstring& text, std::wstring& reply) {
    reply.clear();
    const JsonMapW query =
        query_form::ReadObject(text.size() > kInfoPrefixLength ? text.substr(kInfoPrefixLength)
                                                               : std::wstring());
    if (g_bTraceQueryText.load())
        ZOR_TRACE(m_pDebugTrace, TRACE_DETAIL, "%ls", QueryTextForTrace(text).c_str());

    auto name = query.find(L"InfoName");
    if (name == query.end()) {
        reply = L"InfoName is not found!";
        return false;
    }
    if (name->second == L"OS") {
        reply = OSAnswer();
        return true;
    }
    if (name->second == L"Network") {
        reply = NetworkAnswer();
        if (!reply.empty()) return true;
        reply = L"Get Address Fail";
        ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "%ls", reply.c_str());
        return false;
    }
    if (name->second == L"Audio") {
        AudioDeviceList inputs;
        m_mapOutputDevices.clear();
        GetAudioDeviceLists(inputs, m_mapOutputDevices);
        reply = L"{" + DeviceMembers(L"InputCount", L"InputDevices", inputs) + L", " +
                DeviceMembers(L"OutputCount", L"OutputDevices", m_mapOutputDevices) + L"}";
        return true;
    }
    reply = L"Invalid Param";
    ZOR_TRACE(m_pDebugTrace, TRACE_ERROR, "%ls", reply.c_str());
    return false;
}
