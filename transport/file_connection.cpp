#include "transport/file_connection.h"

#include "diag/trace_log.h"
#include "payload/payload.h"
#include "platform/qx.h"

namespace hl {

int32_t FileTransfer::Listen(int32_t seconds) {
    qxCommListen(kListenMode);
    // A negative budget waits not at all rather than without end.
    if (seconds < 0) seconds = 0;
    while (seconds > kListenSliceSeconds) {
        int32_t r = qxCommWait(kListenSliceSeconds, 0, 0);
        if (r != QXCOMM_TIMEOUT) return r;
        seconds -= kListenSliceSeconds;
    }
    return qxCommWait(seconds, 0, 0);
}

void FileConnection::Attach(Adapter* a) {
    Connection::Attach(a);
    fileTimeout = 0;
}

void FileConnection::ReportFile(int32_t code) {
    if (owner != nullptr) owner->OnFileResult(this, code);
}

void FileConnection::OnWritable() {
    // A failed send is traced inside; the exchange's timer takes it from there.
    if (toSend > 0) (void)SendPump();
}

int32_t FileConnection::SendPump() {
    int32_t r = Connection::SendPump();
    if (toSend != 0 || r != 1 || !outgoing) return r;
    FileInfo info = {};
    if (outgoing->GetFileInfo(info) != 1) return r;

    // The last byte of the message is out: the file follows it.
    HL_TRACE("SendFile ListenStart(%d)\r\n", fileTimeout);
    FileTransfer transfer;
    int32_t x = transfer.Listen(fileTimeout);
    if (x == 0) {
        HL_TRACE("SendFile(0)\r\n");
        ReportFile(kFileSent);
        return r;
    }
    HL_TRACE("SendFile(%d)\r\n", x);
    ReportFile(x == QXCOMM_FILENOTFOUND ? kFileNotFound : kFileSendFailed);
    return r;
}

void FileConnection::OnReadable() {
    if (ReceiveWaiting() != 1) return;
    FileInfo info = {};
    if (incoming->GetFileInfo(info) != 1) {
        Dispatch();
        return;
    }
    // The message counts as arrived only once its file is here.
    HL_TRACE("RecvFile ListenStart(%d)\r\n", fileTimeout);
    FileTransfer transfer;
    OnFileReceived(transfer.Listen(fileTimeout));
}

void FileConnection::OnFileReceived(int32_t result) {
    if (result == 0) {
        TraceMessage("RecvFileOK", incoming.Get());
        Dispatch();
        return;
    }
    if (result == QXCOMM_FILENOTFOUND) {
        ReportFile(kFileNotFound);
        TraceMessage("Drop(QXCOMM_FILENOTFOUND)", incoming.Get());
    } else {
        ReportFile(kFileReceiveDropped);
        TraceMessage("Drop(-)", incoming.Get());
    }
    incoming.Reset();
}

}  // namespace hl
