// Bounded formatting of the trace texts, done by the library itself: the
// terminal library offers formatting only with a list of arguments, and the
// trace log's lines come with a va_list.
#ifndef HOSTLINK_DIAG_FORMAT_TEXT_H
#define HOSTLINK_DIAG_FORMAT_TEXT_H

#include <stdarg.h>
#include <stdint.h>

namespace hl {

// Formats into buf (size > 0, always terminated) the conversions the library
// writes: %d %i %u %x %X %c %s %%, with the flags '-' and '0', a width, and
// the length l; anything else is copied as it stands. Returns the length of
// the whole text, which is more than size - 1 when it was cut (as vsnprintf).
int32_t FormatText(char* buf, uint32_t size, const char* format, va_list args);

}  // namespace hl

#endif  // HOSTLINK_DIAG_FORMAT_TEXT_H
