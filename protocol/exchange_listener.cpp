#include "protocol/exchange_listener.h"

namespace hl {

// Replaced by the transport layer's definition whenever that is linked in.
__attribute__((weak)) uint32_t OwnAddressOf(const Connection* connection) {
    (void)connection;
    return 0;
}

}  // namespace hl
