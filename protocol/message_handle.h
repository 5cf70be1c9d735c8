// Sole ownership of one pooled message: the slot goes back to the message
// pool when the handle lets go, on whichever path that happens.
#ifndef HOSTLINK_PROTOCOL_MESSAGE_HANDLE_H
#define HOSTLINK_PROTOCOL_MESSAGE_HANDLE_H

#include "protocol/message.h"
#include "protocol/message_factory.h"

namespace hl {

class MessageHandle {
public:
    MessageHandle() = default;
    explicit MessageHandle(Message* message) : message_(message) {}
    ~MessageHandle() { DeleteMessage(message_); }
    MessageHandle(const MessageHandle&) = delete;
    MessageHandle& operator=(const MessageHandle&) = delete;

    Message* Get() const { return message_; }
    Message* operator->() const { return message_; }
    Message& operator*() const { return *message_; }
    explicit operator bool() const { return message_ != nullptr; }

    // Hands the message on; the handle is empty afterwards.
    [[nodiscard]] Message* Release() {
        Message* message = message_;
        message_ = nullptr;
        return message;
    }
    // Takes message in place of the one held, which is deleted unless it is
    // the same message.
    void Reset(Message* message = nullptr) {
        if (message_ != message) DeleteMessage(message_);
        message_ = message;
    }

private:
    Message* message_ = nullptr;
};

}  // namespace hl

#endif  // HOSTLINK_PROTOCOL_MESSAGE_HANDLE_H
