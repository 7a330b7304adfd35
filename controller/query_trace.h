#pragma once
// Page query texts as they may appear in the trace: the payload of a family that carries
// secrets (the database family's passwords and keys) is replaced, wherever the family's prefix
// stands in the text and in whatever case it is written.
#include <string>

std::wstring QueryTextForTrace(const std::wstring& text);
