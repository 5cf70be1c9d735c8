/*
 * Keeps the live timers in the first count_ entries of a fixed array and lowers each running one
 * by one per tick, firing it at 0.
 */
#include "engine/timer_list.h"

#include <new>

namespace hl {

namespace {
alignas(TimerList) unsigned char gTimerListStorage[sizeof(TimerList)];
TimerList* gTimerList = nullptr;
}  // namespace

TimerList& TimerList::Instance() {
    if (gTimerList == nullptr) gTimerList = new (gTimerListStorage) TimerList();
    return *gTimerList;
}

int TimerList::Add(Timer* timer) {
    if (count_ >= kCapacity) return 0;
    entries_[count_++] = timer;
    return 1;
}

void TimerList::Remove(Timer* timer) {
    int32_t i = 0;
    while (i < count_) {
        if (entries_[i] != timer) {
            ++i;
            continue;
        }
        // i stays put, so the entry moved into the gap is compared next.
        entries_[i] = entries_[count_ - 1];
        entries_[count_ - 1] = nullptr;
        --count_;
    }
}

void TimerList::Tick() {
    // count_ is read on every round: OnTimer may remove its own timer.
    for (int32_t i = 0; i < count_; ++i) {
        Timer* timer = entries_[i];
        // A count of 3 fires on the third tick; left at 0, it drops to -1 on the fourth and stops.
        if (timer->count < 0) continue;
        --timer->count;
        if (timer->count == 0) timer->OnTimer();
    }
}

}  // namespace hl
