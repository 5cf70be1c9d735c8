// The terminal's file service: one file moves per TCP connection that the host
// makes to own_address:file_port. qxCommListen and qxCommWait (platform/qx.h)
// are its public face; this header holds the wire constants and what tests need.
//
// Host to terminal: "HLFX", op (1 PUT, 2 GET, 3 ABORT), 0, path length (u16),
// path; PUT adds size (u64), bytes, CRC-32; ABORT has no path and adds a status
// (i32). The terminal answers a status (i32); a GET answered 0 adds size (u64),
// bytes and CRC-32. All integers little-endian.
#ifndef HOSTLINK_PLATFORM_TERMINAL_FILE_SERVICE_H
#define HOSTLINK_PLATFORM_TERMINAL_FILE_SERVICE_H

#include <stdint.h>

namespace hl {

enum : uint8_t { kFileOpPut = 1, kFileOpGet = 2, kFileOpAbort = 3 };

enum : uint32_t {
    kFileHeadSize = 8,       // magic, op, 0, path length
    kFilePathMax = 259,      // longest terminal path the host may send
    kFileChunkSize = 65536,  // file bytes move in slices of this size
};

// Status words on the wire.
enum : int32_t { kFileStatusDone = 0, kFileStatusRefused = -1, kFileStatusNotFound = -309 };

// Closes the listener and drops an unfinished transfer with its temporary file.
void FileServiceReset();

// Every terminal call but qxCommListen, qxCommWait and the memory and text
// helpers calls this first. A transfer's waits follow each other directly,
// so any other call means that its time is over: the listener closes and an
// unfinished transfer is dropped with its temporary file, also when the
// request call or the port close that makes the call fails or returns early.
void LeaveFileService();

// Transfers are taken only from the host: the settings' host address, and the
// address the terminal last connected a socket to (the host of the exchange).
// Called by the sockets with that address, in network byte order.
void NoteHostAddress(uint32_t address);

// Tests only: makes one step of every following PUT fail by pointing the real
// call at no file; FileServiceReset puts it back to kNone.
enum class FileServiceFault : uint8_t { kNone, kFsync, kRename };
void SetFileServiceFaultForTest(FileServiceFault fault);

}  // namespace hl

#endif  // HOSTLINK_PLATFORM_TERMINAL_FILE_SERVICE_H
