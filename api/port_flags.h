// Module flags of the port calls: whether the port is open and how its link
// was brought up. Not exported; zero at load.
#ifndef HOSTLINK_API_PORT_FLAGS_H
#define HOSTLINK_API_PORT_FLAGS_H

#include <stdint.h>

namespace hl {

// 1 while the port is open.
extern uint32_t gPortOpen;
// 1 when the link of the current or last open came up with qxNetworkOpen,
// 0 when with qxRfOpen; selects the close operation.
extern uint32_t gNetworkMode;
// 1 when the link open reported the link already up: the link then belongs
// to someone else and is never closed here.
extern uint32_t gLinkAlreadyUp;

}  // namespace hl

#endif  // HOSTLINK_API_PORT_FLAGS_H
