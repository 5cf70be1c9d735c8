// Countdown timers and the process-wide list that the socket pump ticks about
// once per idle second (the list is the pump's tick target).
#ifndef HOSTLINK_ENGINE_TIMER_LIST_H
#define HOSTLINK_ENGINE_TIMER_LIST_H

#include <stdint.h>

#include "transport/tick_target.h"

namespace hl {

class Timer {
public:
    // Ticks left before OnTimer runs; -1 means stopped. The owner sets it
    // whenever it wants the next firing.
    int32_t count = -1;

    // Runs when a tick brings count down to 0. It may set count again; the
    // new value counts from the next tick.
    virtual void OnTimer() {}

protected:
    // Never destroyed through this interface.
    ~Timer() = default;
};

class TimerList final : public TickTarget {
public:
    // Room for one timer: the library has exactly one (the transaction).
    static constexpr int32_t kCapacity = 1;

    // The one list, built in static storage on the first call.
    static TimerList& Instance();

    // 1 when the timer was appended, 0 when the list is full (unchanged).
    [[nodiscard]] int Add(Timer* timer);
    // Removes every entry equal to timer; the last entry fills each gap.
    void Remove(Timer* timer);
    // One tick for every entry: a running timer counts down and fires at 0.
    void Tick() override;

    int32_t Count() const { return count_; }

private:
    TimerList() = default;

    int32_t count_ = 0;
    Timer* entries_[kCapacity] = {};
};

}  // namespace hl

#endif  // HOSTLINK_ENGINE_TIMER_LIST_H
