// System calls of the layer are made again when a signal interrupts them, so
// that a signal handler of the application never turns into a failed file,
// setting or transfer. close(2) is the exception: on Linux the descriptor is
// gone even when it reports EINTR, so it is never repeated.
#ifndef HOSTLINK_PLATFORM_POSIX_INTERRUPTED_H
#define HOSTLINK_PLATFORM_POSIX_INTERRUPTED_H

#include <errno.h>

namespace hl {

// Calls call() until it returns 0 or more, or fails with an error other
// than EINTR.
template <typename Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_POSIX_INTERRUPTED_H
