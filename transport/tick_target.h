// What the socket pump ticks about once per idle second. The adapter is
// handed one from above (the engine's timer list), so that it knows nothing
// of who keeps the time-outs.
#ifndef HOSTLINK_TRANSPORT_TICK_TARGET_H
#define HOSTLINK_TRANSPORT_TICK_TARGET_H

namespace hl {

class TickTarget {
public:
    // One tick: about a second has passed without activity.
    virtual void Tick() {}

protected:
    TickTarget() = default;
    // Never destroyed through this interface.
    ~TickTarget() = default;
};

}  // namespace hl

#endif  // HOSTLINK_TRANSPORT_TICK_TARGET_H
