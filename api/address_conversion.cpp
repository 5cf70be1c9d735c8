// hcLong2StrIP and hcStrIP2Long: IPv4 addresses between number (first group in
// the most significant byte) and dotted text in a 16-byte buffer.
#include "hostlink.h"
#include "payload/address_text.h"
#include "platform/qx.h"

namespace {

using hl::kAddressTextSize;
constexpr uint32_t kAddressGroups = 4;
constexpr uint32_t kGroupDigits = 3;
// The longest text read; a four-group address never needs more than 15.
constexpr uint32_t kAddressTextMax = kAddressTextSize;

}  // namespace

extern "C" {

HC_API char* hcLong2StrIP(uint32_t address, char* text) {
    if (!text) return nullptr;
    char built[kAddressTextSize];
    qxMemSet(built, 0, sizeof built);
    uint32_t at = 0;
    for (uint32_t group = 0; group < kAddressGroups; ++group) {
        uint32_t b = (address >> (8 * (kAddressGroups - 1 - group))) & 0xFFu;
        uint32_t hundreds = b / 100;
        uint32_t tens = (b % 100) / 10;
        if (hundreds != 0) built[at++] = static_cast<char>('0' + hundreds);
        if (hundreds != 0 || tens != 0) built[at++] = static_cast<char>('0' + tens);
        built[at++] = static_cast<char>('0' + b % 10);
        built[at++] = '.';
    }
    built[at - 1] = '\0';  // the last '.'
    qxMemCopy(text, built, kAddressTextSize);
    return text;
}

HC_API uint32_t hcStrIP2Long(const char* text) {
    if (!text) return HC_IP_INVALID;
    uint8_t groups[kAddressGroups] = {0, 0, 0, 0};
    uint32_t group = 0;
    uint32_t digits[kGroupDigits] = {0, 0, 0};  // d2 d1 d0
    uint32_t digitCount = 0;
    for (uint32_t i = 0;; ++i) {
        // Text longer than any address, or a fifth group (below), has no place
        // in the four group bytes; it is refused rather than cut to an address
        // it does not name.
        char c = text[i];
        if (i == kAddressTextMax && c != '\0') return HC_IP_INVALID;
        if (c >= '0' && c <= '9') {
            if (digitCount == kGroupDigits) return HC_IP_INVALID;
            digits[0] = digits[1];
            digits[1] = digits[2];
            digits[2] = static_cast<uint32_t>(c - '0');
            ++digitCount;
            continue;
        }
        if (c != '.' && c != '\0') return HC_IP_INVALID;
        if (group == kAddressGroups) return HC_IP_INVALID;
        // 300 is kept as its low 8 bits, 44.
        groups[group++] = static_cast<uint8_t>(digits[0] * 100 + digits[1] * 10 + digits[2]);
        digits[0] = digits[1] = digits[2] = 0;
        digitCount = 0;
        if (c == '\0') break;
    }
    return (static_cast<uint32_t>(groups[0]) << 24) | (static_cast<uint32_t>(groups[1]) << 16) |
           (static_cast<uint32_t>(groups[2]) << 8) | groups[3];
}

}  // extern "C"
