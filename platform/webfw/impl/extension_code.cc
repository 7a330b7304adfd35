/*
 * Rewrites extension source so each "native function name(...)" declaration becomes a local
 * variable bound to a native function. It also lists those names once each, in the order they
 * first appear. The rewritten body is wrapped in a block. The block first reads the natives object
 * from globalThis under nativesKey, then deletes that global property.
 */
#include "platform/webfw/impl/extension_code.h"

#include <algorithm>
#include <cctype>

namespace webfw {
namespace {

constexpr char kNative[] = "native";
constexpr char kFunction[] = "function";
constexpr char kLocalName[] = "__webfwNatives";

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

}  // namespace

RewrittenExtension RewriteExtension(const std::string& code, const std::string& nativesKey) {
    RewrittenExtension result;
    std::string body;
    size_t pos = 0;
    auto skipSpace = [&code](size_t at) {
        while (at < code.size() && std::isspace(static_cast<unsigned char>(code[at]))) ++at;
        return at;
    };
    auto wordAt = [&code](size_t at, const char* word) {
        size_t length = std::char_traits<char>::length(word);
        return code.compare(at, length, word) == 0 &&
               (at + length >= code.size() || !IsIdentifierChar(code[at + length]));
    };
    // Each search resumes one character past the last hit. Hits inside text already replaced,
    // before pos, are skipped.
    for (size_t found = code.find(kNative); found != std::string::npos; found = code.find(kNative, found + 1)) {
        // "native" must stand as a whole word, so words such as "nativeFoo" or "myNative" do not
        // match.
        if (found < pos || (found > 0 && IsIdentifierChar(code[found - 1])) || !wordAt(found, kNative)) continue;
        size_t cursor = skipSpace(found + sizeof(kNative) - 1);
        if (!wordAt(cursor, kFunction)) continue;
        cursor = skipSpace(cursor + sizeof(kFunction) - 1);
        size_t nameStart = cursor;
        while (cursor < code.size() && IsIdentifierChar(code[cursor])) ++cursor;
        std::string name = code.substr(nameStart, cursor - nameStart);
        cursor = skipSpace(cursor);
        // The parameter list must open right after the name, and it ends at the first ')' after
        // that point.
        size_t close = cursor < code.size() && code[cursor] == '(' ? code.find(')', cursor) : std::string::npos;
        if (name.empty() || close == std::string::npos) continue;
        size_t end = skipSpace(close + 1);
        // An optional semicolon after the list is consumed too. So "native function f(a, b);"
        // becomes "var f = __webfwNatives.f;".
        end = end < code.size() && code[end] == ';' ? end + 1 : close + 1;
        body.append(code, pos, found - pos);
        body += "var " + name + " = " + kLocalName + "." + name + ";";
        if (std::find(result.natives.begin(), result.natives.end(), name) == result.natives.end()) {
            result.natives.push_back(name);
        }
        pos = end;
    }
    body.append(code, pos, std::string::npos);
    // Example: key "k" gives a block that opens with const __webfwNatives = globalThis["k"];
    // delete globalThis["k"]; and then holds the body.
    result.code = std::string("{ const ") + kLocalName + " = globalThis[\"" + nativesKey + "\"]; delete globalThis[\"" +
                  nativesKey + "\"];\n" + body + "\n}";
    return result;
}

}  // namespace webfw
