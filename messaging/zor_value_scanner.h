#pragma once
// The reader of the page's ZOR value text (private to messaging/): a one-level object of keys
// and values in the page's loose JSON form. Values are quoted, in square brackets (kept raw
// without them) or bare; blanks before a value are skipped and trailing blanks of a bare value
// dropped; a bare value starts again after each double quote. Pairs are reported in text order,
// repeated keys included, with backslash escapes undone.
#include <functional>
#include <string>

using ZorValuePairFn = std::function<void(const std::wstring& key, const std::wstring& value)>;

// Returns true when the object was closed; pairs read before the end are reported either way.
bool ScanZorValueText(const std::wstring& text, const ZorValuePairFn& pair);
