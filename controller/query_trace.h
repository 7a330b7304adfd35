#pragma once
// Page query texts as they may appear in the trace. A text is redacted unless its family is
// listed as carrying no secret: only its command prefix (up to its first ':', at most 32
// characters), its length and a redaction mark are kept. Control characters (CR, LF, ...) never
// reach a log line, so a page cannot forge lines of its own.
#include <string>

std::wstring QueryTextForTrace(const std::wstring& text);

// Any other outside text for a log line (a path, an address): control characters removed.
std::wstring TextWithoutControls(const std::wstring& text);
