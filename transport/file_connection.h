// The connection the client uses: a Connection that also moves the file a
// message names, through the terminal's file service, once the message has
// been sent or received completely.
#ifndef HOSTLINK_TRANSPORT_FILE_CONNECTION_H
#define HOSTLINK_TRANSPORT_FILE_CONNECTION_H

#include <stdint.h>

#include "transport/connection.h"

namespace hl {

// Longest single wait of the file service, in seconds.
constexpr int32_t kListenSliceSeconds = 50;
// Mode value that starts one transfer.
constexpr int32_t kListenMode = 2;

// Outcomes handed to the owner's OnFileResult.
constexpr int32_t kFileSent = 0;
constexpr int32_t kFileSendFailed = 1;
constexpr int32_t kFileReceiveDropped = 2;
constexpr int32_t kFileNotFound = 3;

// One transfer of the terminal's file service.
class FileTransfer {
public:
    // Starts the transfer and waits at most seconds for its end, in slices
    // of 50 seconds. 0 done, QXCOMM_FILENOTFOUND, QXCOMM_TIMEOUT when the
    // whole budget passed, any other value a failure.
    [[nodiscard]] int32_t Listen(int32_t seconds);
};

class FileConnection : public Connection {
public:
    FileConnection() = default;

    // Connection::Attach, and no file budget until the client sets one.
    void Attach(Adapter* adapter);
    void SetFileTimeout(int32_t seconds) { fileTimeout = seconds; }
    int32_t FileTimeout() const { return fileTimeout; }

    void OnWritable() override;
    void OnReadable() override;
    [[nodiscard]] int32_t SendPump() override;

    // Delivers or drops incoming by the outcome of the transfer that followed it.
    void OnFileReceived(int32_t result);

private:
    void ReportFile(int32_t code);

    int32_t fileTimeout = 0;
};

}  // namespace hl

#endif  // HOSTLINK_TRANSPORT_FILE_CONNECTION_H
