#pragma once
// Code-page service: text in the legacy code page of the call server or of the unified-
// communications server (Korean, Cyrillic, Hebrew, ...) to and from the page's Unicode, on glibc
// iconv. The controller's code-page callbacks forward to these three functions unchanged. No
// state; callable from any thread.
#include <cstdint>
#include <string>

// A text-encoding identifier of this service. 0 means no encoding: the conversions then read and
// write 7-bit ASCII.
using CodePageEncoding = unsigned long;

// The identifier of an encoding number as the servers and the country table name their code
// pages (1281-1287 Windows 1250, 1251, 1253-1257; 1057 DOS Simplified Chinese 936; 1058 DOS
// Korean 949; also ASCII, UTF-8, ISO Latin 1, Windows 1252 and 1258, DOS Japanese 932, DOS
// Traditional Chinese 950, EUC-KR). Encoding number 0 stays 0; an encoding this service does not
// know gives an identifier whose conversions fail.
CodePageEncoding ToNSStringEncoding(uint32_t encodingNumber);

// Code-page bytes, at most `length` of them and up to the first zero byte, to UTF-8 in *out.
// No bytes or a length of 0 or less gives an empty text and true. False, with *out unchanged,
// when the bytes are not text of that encoding (or out is null).
bool DecodeCodePageText(CodePageEncoding encoding, const char* bytes, int length, std::string* out);

// Wide text, up to its first zero character, to code-page bytes in *out. False, with *out
// unchanged, when a character cannot be represented in the encoding (or text or out is null).
bool EncodeCodePageText(CodePageEncoding encoding, const std::wstring* text, std::string* out);
