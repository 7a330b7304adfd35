#include "platform/webfw/impl/extension_code.h"

#include <algorithm>
#include <cctype>

namespace webfw {
namespace {

constexpr char kDeclaration[] = "native function";
constexpr char kLocalName[] = "__webfwNatives";

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

}  // namespace

RewrittenExtension RewriteExtension(const std::string& code, const std::string& nativesKey) {
    RewrittenExtension result;
    std::string body;
    size_t pos = 0;
    const size_t declLength = sizeof(kDeclaration) - 1;
    for (;;) {
        size_t found = code.find(kDeclaration, pos);
        if (found == std::string::npos) break;
        size_t cursor = found + declLength;
        bool startsToken = found == 0 || !IsIdentifierChar(code[found - 1]);
        while (cursor < code.size() && std::isspace(static_cast<unsigned char>(code[cursor]))) ++cursor;
        size_t nameStart = cursor;
        while (cursor < code.size() && IsIdentifierChar(code[cursor])) ++cursor;
        std::string name = code.substr(nameStart, cursor - nameStart);
        size_t open = code.find_first_not_of(" \t\r\n", cursor);
        size_t close = open != std::string::npos && code[open] == '(' ? code.find(')', open) : std::string::npos;
        if (!startsToken || name.empty() || close == std::string::npos) {
            body.append(code, pos, found + declLength - pos);
            pos = found + declLength;
            continue;
        }
        size_t end = close + 1;
        size_t semicolon = code.find_first_not_of(" \t\r\n", end);
        if (semicolon != std::string::npos && code[semicolon] == ';') end = semicolon + 1;
        body.append(code, pos, found - pos);
        body += "var " + name + " = " + kLocalName + "." + name + ";";
        if (std::find(result.natives.begin(), result.natives.end(), name) == result.natives.end()) {
            result.natives.push_back(name);
        }
        pos = end;
    }
    body.append(code, pos, std::string::npos);
    result.code = std::string("{ const ") + kLocalName + " = globalThis[\"" + nativesKey + "\"]; delete globalThis[\"" +
                  nativesKey + "\"];\n" + body + "\n}";
    return result;
}

}  // namespace webfw
