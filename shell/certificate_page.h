#pragma once
// The certificate part of the page shown for a refused server certificate: a table of the
// certificate's subject, issuer, serial number, validity and encodings. Texts that come from the
// certificate are escaped for HTML.
#include <string>

#include "platform/webfw/cef_page_handlers.h"

// "&nbsp;" for no bytes, else their standard base64.
std::string Base64Text(const std::string& bytes);
// An ISO 8601 time as "Month D, YYYY HH:MM:SS"; "Unspecified" for none or the epoch, "Invalid"
// in place of a month outside 1 to 12.
std::string CertificateTimeText(const std::string& isoTime);
// The serial number's bytes read from a DER certificate; empty when it cannot be read.
std::string CertificateSerial(const std::string& der);
std::string CertificateInfoTable(CefRefPtr<CefSSLInfo> info);
