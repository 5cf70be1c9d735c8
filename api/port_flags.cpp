/*
 * Stores the link state that hcPortOpen leaves for hcPortClose and request calls.
 */
#include "api/port_flags.h"

namespace hl {

uint32_t gPortOpen = 0;
uint32_t gNetworkMode = 0;
uint32_t gLinkAlreadyUp = 0;

}  // namespace hl
