/*
 * Builds the HTML table shown for a refused server certificate, reading the serial number straight
 * from the certificate's DER bytes. CertificateInfoTable fills one row per field: subject and
 * issuer go through NameText, times through CertificateTimeText, and the serial, DER and PEM bytes
 * through Base64Text. CertificateSerial walks the DER with ReadElement, which only reports tag and
 * content bounds and never copies, so every step stays inside the bounds of the element that
 * encloses it.
 */
#include "shell/certificate_page.h"

#include <cstdio>
#include <vector>

#include "core/utilities.h"
#include "shell/request_dump.h"

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// A DER element: its tag, and the bounds of its content within the text.
struct DerElement {
    unsigned char tag = 0;
    size_t begin = 0;
    size_t end = 0;
};

// Reads one DER tag and length at `at` without passing `limit`. For the bytes 0x30 0x82 0x01 0x0A
// the long form gives count 2 and length 0x010A = 266, so the content spans at+4 to at+270. A long
// form with zero or more than four length bytes fails.
bool ReadElement(const std::string& der, size_t at, size_t limit, DerElement& element) {
    if (at + 2 > limit) return false;
    element.tag = static_cast<unsigned char>(der[at]);
    size_t length = static_cast<unsigned char>(der[at + 1]);
    size_t pos = at + 2;
    if (length & 0x80) {
        size_t count = length & 0x7F;
        if (count == 0 || count > 4 || pos + count > limit) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(der[pos++]);
    }
    // Compared as limit - pos, which cannot wrap, rather than pos + length, which could overflow.
    if (length > limit - pos) return false;
    element.begin = pos;
    element.end = pos + length;
    return true;
}

std::string NameText(const CefString& name) {
    std::string text = name.ToString();
    return text.empty() ? "&nbsp;" : HtmlEscaped(text);
}

}  // namespace

std::string Base64Text(const std::string& bytes) {
    if (bytes.empty()) return "&nbsp;";
    // Four output characters per three input bytes, plus eight spare; a non-positive count from
    // the encoder gives "&nbsp;" as for no bytes.
    std::vector<char> out(bytes.size() * 4 / 3 + 8);
    int written = CUtilities::Base64Encode(out.data(), static_cast<int>(out.size()), bytes.data(),
                                           static_cast<int>(bytes.size()));
    return written > 0 ? std::string(out.data(), static_cast<size_t>(written)) : "&nbsp;";
}

std::string CertificateTimeText(const std::string& isoTime) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Anything not matching all six fields, and the exact epoch, count as unspecified; a month of
    // 3 prints as "March", and 13 prints "Invalid" in place of the month name.
    if (sscanf(isoTime.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6 ||
        (year == 1970 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0)) {
        return "Unspecified";
    }
    char text[96];
    snprintf(text, sizeof text, "%s %d, %d %02d:%02d:%02d",
             month >= 1 && month <= 12 ? kMonths[month - 1] : "Invalid", day, year, hour, minute, second);
    return text;
}

std::string CertificateSerial(const std::string& der) {
    DerElement certificate, tbs, field;
    // Certificate, then the to-be-signed part inside it; both must be SEQUENCE (0x30), and each
    // read is bounded by the enclosing element's end.
    if (!ReadElement(der, 0, der.size(), certificate) || certificate.tag != 0x30) return std::string();
    if (!ReadElement(der, certificate.begin, certificate.end, tbs) || tbs.tag != 0x30) return std::string();
    if (!ReadElement(der, tbs.begin, tbs.end, field)) return std::string();
    // The version ([0], explicit) comes first when present.
    if (field.tag == 0xA0 && !ReadElement(der, field.end, tbs.end, field)) return std::string();
    // The serial must be an INTEGER (0x02); its raw content bytes, sign byte included, are
    // returned.
    if (field.tag != 0x02) return std::string();
    return der.substr(field.begin, field.end - field.begin);
}

std::string CertificateInfoTable(CefRefPtr<CefSSLInfo> info) {
    // With no SSL info there is no table at all, not an empty one.
    if (!info) return std::string();
    std::string der = info->GetDEREncoded();
    return "X.509 Certificate Information:<table border=1><tr><th>Field</th><th>Value</th></tr>"
           "<tr><td>Subject</td><td>" +
           NameText(info->GetSubject()) + "</td></tr><tr><td>Issuer</td><td>" + NameText(info->GetIssuer()) +
           "</td></tr><tr><td>Serial #*</td><td>" + Base64Text(CertificateSerial(der)) +
           "</td></tr><tr><td>Valid Start</td><td>" + CertificateTimeText(info->GetValidStart().ToString()) +
           "</td></tr><tr><td>Valid Expiry</td><td>" + CertificateTimeText(info->GetValidExpiry().ToString()) +
           "</td></tr><tr><td>DER Encoded*</td><td style=\"max-width:800px;overflow:scroll;\">" + Base64Text(der) +
           "</td></tr><tr><td>PEM Encoded*</td><td style=\"max-width:800px;overflow:scroll;\">" +
           Base64Text(info->GetPEM().ToString()) + "</td></tr></table> * Displayed value is base64 encoded.";
}
