// Sequence numbers: seeded from the terminal clock and tick counter, then
// counting up by one per message.
#ifndef HOSTLINK_PROTOCOL_SEQUENCE_H
#define HOSTLINK_PROTOCOL_SEQUENCE_H

#include <stdint.h>

namespace hl {

// The next number. The first is the seed (0 to 65535); after 2147483647 come
// 2147483648 and then 1. A seed of 0 is returned and the next call seeds again.
uint32_t NextSequence();

// Tests only: set the counter (0 means the next call seeds).
void SetSequenceForTest(uint32_t value);

}  // namespace hl

#endif  // HOSTLINK_PROTOCOL_SEQUENCE_H
