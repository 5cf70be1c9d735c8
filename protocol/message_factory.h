// Creating, parsing, copying and destroying messages. Every message returned
// here belongs to the caller, who deletes it or passes it on.
#ifndef HOSTLINK_PROTOCOL_MESSAGE_FACTORY_H
#define HOSTLINK_PROTOCOL_MESSAGE_FACTORY_H

#include <stdint.h>

#include "protocol/message.h"

namespace hl {

// Largest piece CloneMessage streams at a time.
constexpr uint32_t kClonePieceSize = 1024;

// A message of the class for type, with code and, for sequence -1, a new
// sequence number (any other value is stored as it is). Null for a number
// that is no message type, for Test (it does not fit a pool slot) and when
// the pool is full.
[[nodiscard]] Message* NewMessage(uint16_t type, uint16_t code, int32_t sequence);
// A reply of the given type carrying the code and sequence of `of`.
[[nodiscard]] Message* NewReply(uint16_t type, const Message& of);
// A message built from the start of its wire form (at least the header);
// null when buf holds no header of a creatable type or the bytes are refused.
[[nodiscard]] Message* ParseMessage(const uint8_t* buf, uint32_t len);
// An independent copy of m made through its wire form; null on failure.
// m is left at the end of its stream.
[[nodiscard]] Message* CloneMessage(Message& m);
// Streams source into copy through a buffer of kClonePieceSize bytes, both
// rewound first; 1 when every piece was taken on both sides.
[[nodiscard]] int CopyThroughWire(Message& source, Message& copy);
// Destroys m and frees its slot; null is ignored.
void DeleteMessage(Message* m);

}  // namespace hl

#endif  // HOSTLINK_PROTOCOL_MESSAGE_FACTORY_H
