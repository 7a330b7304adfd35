#pragma once
// Page query texts as they may appear in the trace. A text is redacted unless its family is
// listed as carrying no secret: only its command prefix (up to its first ':', at most 32
// characters), its length and a redaction mark are kept. Control characters (CR, LF, ...) never
// reach a log line, so a page cannot forge lines of its own.
#include <string>

std::wstring QueryTextForTrace(const std::wstring& text);

// A line the page writes into the trace itself ("trace_cmd:"): the text as it stands, without
// its control characters.
std::wstring PageTraceLine(const std::wstring& text);
