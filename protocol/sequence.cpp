/*
 * Keeps one counter for the whole program, in which 0 means not yet seeded.
 */
#include "protocol/sequence.h"

#include "platform/qx.h"

namespace hl {

namespace {
uint32_t gSequence = 0;

constexpr uint32_t kSequenceRestartAbove = 0x7FFFFFFF;
constexpr uint32_t kSeedMask = 0xFFFF;
}  // namespace

uint32_t NextSequence() {
    if (gSequence == 0) {
        QxDate date{};
        QxTime time{};
        qxGetLocalTime(&date, &time);
        uint32_t tick = qxGetTickCount();
        int32_t sum = date.year + date.month + date.day + time.hour + time.minute + time.second;
        // The unsigned product may wrap, and the mask keeps its low 16 bits: a sum of 2087 and a
        // tick of 1000 give 2087000, which becomes 55384.
        gSequence = (static_cast<uint32_t>(sum) * tick) & kSeedMask;
    } else if (gSequence > kSequenceRestartAbove) {
        gSequence = 1;
    } else {
        ++gSequence;
    }
    return gSequence;
}

void SetSequenceForTest(uint32_t value) {
    gSequence = value;
}

}  // namespace hl
