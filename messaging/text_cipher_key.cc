/*
 * Reads the setting's text as a 16-bit key, else the default text; if both fail to parse, the key
 * stays 0.
 */
#include "messaging/text_cipher_key.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/wire_constants.h"

namespace {

bool ParseKey(const std::string& text, uint16_t& key) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // strtoul would accept and negate a leading minus, so it is refused here, along with trailing
    // text and overflow.
    if (errno != 0 || end == nullptr || *end != '\0' || text[0] == '-' || value > 0xFFFF) {
        return false;
    }
    key = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

uint16_t TextCipherKey() {
    uint16_t key = 0;
    if (ParseKey(TEXT_CIPHER_KEY.Value(), key)) return key;
    ParseKey(TEXT_CIPHER_KEY.DefaultValue(), key);
    return key;
}
