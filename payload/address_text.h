// Dotted IPv4 text, as the terminal's settings, the socket calls and the
// download file names hold it.
#ifndef HOSTLINK_PAYLOAD_ADDRESS_TEXT_H
#define HOSTLINK_PAYLOAD_ADDRESS_TEXT_H

#include <stdint.h>

namespace hl {

// "255.255.255.255" and its terminator.
constexpr uint32_t kAddressTextSize = 16;

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_ADDRESS_TEXT_H
