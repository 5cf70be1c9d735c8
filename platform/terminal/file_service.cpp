// The terminal's file service: qxCommListen opens a listening socket,
// qxCommWait accepts the host's connection and runs one transfer.
//
// Every socket is non-blocking and every read and write first waits with the
// time left, so a silent host can never hold a wait beyond its time. A wait's
// time counts silence: every byte that moves (and the host's connection
// itself) starts it again, so a slow transfer that keeps moving is never cut.
// A transfer that stalled for a wait's whole time after moving in it is
// continued by the wait that follows at once; one that moved nothing during a
// whole wait is dropped, and so is one that any other terminal call finds unfinished (the
// library's waits for one transfer follow each other directly, so another
// call means the transfer's time is over). Files are reached only through
// folder handles opened from the root part by part, never through a link, so
// nothing outside the root is read or written. When the listener opens, temporary files that
// ended processes left below the root are removed.
#include "platform/terminal/file_service.h"

#include <stdio.h>
#include <string.h>

#include "platform/byte_io.h"
#include "platform/qx.h"
#include "platform/terminal/crc32.h"
#include "platform/terminal/stale_files.h"
#include "platform/terminal/terminal_os.h"
#include "platform/terminal/terminal_report.h"
#include "platform/terminal/terminal_settings.h"

namespace hl {
namespace {

void CopyText(char* dst, uint32_t size, const char* begin, const char* end) {
    uint32_t n = static_cast<uint32_t>(end - begin);
    if (n >= size) n = size - 1;
    memcpy(dst, begin, n);
    dst[n] = '\0';
}

// ------------------------------------------------------------------ settings
// The five terminal settings the file service uses.

const char* Root() {
    return Settings().root;
}
// An address in network byte order: its groups in memory in order.
uint32_t NetworkAddress(const uint8_t groups[4]) {
    uint32_t address;
    memcpy(&address, groups, 4);
    return address;
}
uint32_t OwnAddress() {
    return NetworkAddress(Settings().ownAddress);
}
// Dotted text of an address in network byte order.
void AddressText(uint32_t address, char* out, uint32_t size) {
    uint8_t g[4];
    memcpy(g, &address, 4);
    snprintf(out, size, "%u.%u.%u.%u", g[0], g[1], g[2], g[3]);
}
uint16_t FilePort() {
    return Settings().filePort;
}
double TimeScale() {
    return Settings().timeScale;
}
uint64_t FileMaxBytes() {
    return Settings().fileMaxBytes;
}
uint32_t SettingsHostAddress() {
    return NetworkAddress(Settings().hostAddress);
}

uint32_t gExchangeHost = 0;  // network byte order; 0 until the terminal connects somewhere

// A transfer comes from the host; anyone else who connects is turned away.
bool FromTheHost(uint32_t from) {
    if (from == 0) return false;
    if (from == SettingsHostAddress() || (gExchangeHost != 0 && from == gExchangeHost)) return true;
    char text[16];
    AddressText(from, text, sizeof text);
    TerminalReport("file service: refused a connection from %s, which is not the host", text);
    return false;
}

// ---------------------------------------------------------------------- time

int64_t NowMs() {
    return static_cast<int64_t>(OsMonotonicMs());
}

// The current wait's silence: how long it may last, and when it ends unless
// something moves first.
struct Silence {
    int64_t spanMs = 0;
    int64_t endMs = 0;
    void Start(int32_t seconds) {
        if (seconds < 0) seconds = 0;
        double ms = static_cast<double>(seconds) * TimeScale() * 1000.0;
        if (ms > 1e12) ms = 1e12;
        spanMs = static_cast<int64_t>(ms);
        Restart();
    }
    void Restart() { endMs = NowMs() + spanMs; }
};
Silence gSilence;

// ------------------------------------------------------------ socket steps

enum class Io : uint8_t { kDone, kPending, kBroken };

// Waits until the socket is ready or the silence ends.
Io WaitReady(OsHandle s, bool write) {
    for (;;) {
        int64_t left = gSilence.endMs - NowMs();
        if (left < 0) left = 0;
        int r = OsWaitReady(s, write, left);
        if (r > 0) return Io::kDone;
        if (r < 0) return Io::kBroken;
        if (left == 0) return Io::kPending;
    }
}

// ------------------------------------------------------------------ transfer

enum class Phase : uint8_t { kHead, kPutData, kPutCrc, kSend, kGetData, kFinished };

enum : uint32_t { kHeadMax = kFileHeadSize + kFilePathMax + 8, kNameMax = 256 };

// A PUT starts each stretch of this many written bytes on its way to the disk
// while the rest arrives, so that the sync at its end has less to wait for.
constexpr uint64_t kWritebackStretch = 8u << 20;

struct Transfer {
    bool active = false;
    bool progressed = false;  // a byte moved during the current wait
    OsHandle conn = kNoHandle;
    Phase phase = Phase::kHead;
    Phase afterSend = Phase::kFinished;
    uint8_t op = 0;
    uint32_t pathLength = 0;
    uint8_t head[kHeadMax] = {};
    uint32_t headHave = 0;
    uint32_t headNeed = 0;
    uint32_t chunkLen = 0;
    uint32_t chunkPos = 0;
    uint64_t left = 0;
    uint64_t written = 0;      // PUT: bytes in the temporary file
    uint64_t writtenBack = 0;  // PUT: of which the disk write has been started
    uint32_t crc = 0;
    bool crcSent = false;
    OsHandle dirFd = kNoHandle;
    OsHandle fileFd = kNoHandle;
    bool tempExists = false;
    char name[kNameMax] = {};
    char tempName[48] = {};
    int32_t result = kFileStatusRefused;
    char subject[kFilePathMax + 8] = {};  // "PUT \"path\"" once the head is in, for reports
};

Transfer gTransfer;
// The slice buffer sits apart from the transfer, whose fields start non-zero,
// so that it takes no room in the program's initialised data.
uint8_t gChunk[kFileChunkSize];
OsHandle gListenFd = kNoHandle;
uint32_t gTempCounter = 0;
FileServiceFault gFault = FileServiceFault::kNone;

// The handle a step works on; a test's fault gives it one that is no file.
OsHandle UnlessFault(FileServiceFault step, OsHandle handle) {
    return gFault == step ? kNoHandle : handle;
}

// Temporary files of a PUT: ".hlfx-<pid>-<n>.tmp" in the target's folder.
constexpr char kTempPrefix[] = ".hlfx-";
constexpr char kTempSuffix[] = ".tmp";

// A byte moved: the wait's silence starts again.
void Moved() {
    gTransfer.progressed = true;
    gSilence.Restart();
}

Io Receive(uint8_t* buf, uint32_t size, uint32_t* have, bool any) {
    Transfer& t = gTransfer;
    while (*have < size) {
        int error = 0;
        int32_t n = OsReceive(t.conn, buf + *have, size - *have, &error);
        if (n > 0) {
            *have += static_cast<uint32_t>(n);
            Moved();
            if (any) return Io::kDone;
            continue;
        }
        if (n == 0 || OsErrorKindOf(error) != OsErrorKind::kWouldBlock) return Io::kBroken;
        Io io = WaitReady(t.conn, false);
        if (io != Io::kDone) return io;
    }
    return Io::kDone;
}

Io Send(const uint8_t* buf, uint32_t size, uint32_t* pos) {
    Transfer& t = gTransfer;
    while (*pos < size) {
        int error = 0;
        int32_t n = OsSend(t.conn, buf + *pos, size - *pos, &error);
        if (n > 0) {
            *pos += static_cast<uint32_t>(n);
            Moved();
            continue;
        }
        if (n == 0 || OsErrorKindOf(error) != OsErrorKind::kWouldBlock) return Io::kBroken;
        Io io = WaitReady(t.conn, true);
        if (io != Io::kDone) return io;
    }
    return Io::kDone;
}

uint64_t LoadU64(const uint8_t* p) {
    return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}

void StoreU64(uint8_t* p, uint64_t v) {
    StoreU32(p, static_cast<uint32_t>(v));
    StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Closes the files of the transfer; a temporary file that was not renamed
// into place is removed.
void DropFiles() {
    Transfer& t = gTransfer;
    int ignored = 0;
    if (t.fileFd != kNoHandle) OsClose(t.fileFd, &ignored);
    t.fileFd = kNoHandle;
    if (t.tempExists && t.dirFd != kNoHandle) OsRemoveIn(t.dirFd, t.tempName);
    t.tempExists = false;
    if (t.dirFd != kNoHandle) OsCloseFolder(t.dirFd);
    t.dirFd = kNoHandle;
}

void EndTransfer() {
    Transfer& t = gTransfer;
    DropFiles();
    if (t.active) {
        // The answer goes out before the close; a host that still sends gets a reset.
        OsCloseConnection(t.conn);
    }
    t.active = false;
    t.conn = kNoHandle;
}

void StartTransfer(OsHandle conn) {
    Transfer& t = gTransfer;
    t.active = true;
    t.conn = conn;
    t.phase = Phase::kHead;
    t.op = 0;
    snprintf(t.subject, sizeof t.subject, "a transfer");
    t.headHave = 0;
    t.headNeed = kFileHeadSize;
    t.crcSent = false;
    t.result = kFileStatusRefused;
}

// Queues the status word; the wait ends with result once it has gone out.
void Answer(int32_t status, int32_t result) {
    Transfer& t = gTransfer;
    StoreU32(gChunk, static_cast<uint32_t>(status));
    t.chunkLen = 4;
    t.chunkPos = 0;
    t.afterSend = Phase::kFinished;
    t.result = result;
    t.phase = Phase::kSend;
}

// Names the transfer in its reports: the operation and the path as sent.
void NameSubject(const char* op) {
    Transfer& t = gTransfer;
    char path[kFilePathMax + 1];
    SafeText(path, sizeof path, reinterpret_cast<const char*>(t.head + kFileHeadSize),
             t.pathLength);
    snprintf(t.subject, sizeof t.subject, "%s \"%s\"", op, path);
}

// Why the path of the transfer was refused, set by OpenFolder.
const char* gPathRefusal = "";
int gPathError = 0;

// One line on stderr for every refusal: the transfer, the reason and, when a
// system call failed, its error text.
void Refuse(const char* reason, int err = 0) {
    Transfer& t = gTransfer;
    char because[80] = "";
    if (err != 0) {
        char text[64];
        snprintf(because, sizeof because, " (%s)", OsErrorText(err, text, sizeof text));
    }
    TerminalReport("file service: refused %s: %s%s", t.subject, reason, because);
    DropFiles();
    Answer(kFileStatusRefused, kFileStatusRefused);
}

// ---------------------------------------------------------------------- paths

enum class PathOutcome : uint8_t { kOpened, kRefused, kMissing };

bool IsSeparator(uint8_t c) {
    return c == '/' || c == '\\';
}

// Finds the next part at or after *pos; false when none is left.
bool NextPart(const uint8_t* path, uint32_t size, uint32_t* pos, uint32_t* begin, uint32_t* end) {
    while (*pos < size) {
        while (*pos < size && IsSeparator(path[*pos])) ++*pos;
        uint32_t b = *pos;
        while (*pos < size && !IsSeparator(path[*pos])) ++*pos;
        uint32_t n = *pos - b;
        if (n == 0 || (n == 1 && path[b] == '.')) continue;
        *begin = b;
        *end = *pos;
        return true;
    }
    return false;
}

bool PartAcceptable(const uint8_t* part, uint32_t n) {
    if (n >= kNameMax) return false;
    if (n == 2 && part[0] == '.' && part[1] == '.') return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (part[i] < 0x20 || part[i] == 0x7F || part[i] == ':') return false;
    }
    return OsNamePartAcceptable(reinterpret_cast<const char*>(part), n);
}

// Checks every part before anything is opened or created; gives the range of
// the last part, the file's name.
bool PathAcceptable(const uint8_t* path, uint32_t size, uint32_t* lastBegin) {
    uint32_t pos = 0, begin = 0, end = 0;
    bool any = false;
    while (NextPart(path, size, &pos, &begin, &end)) {
        if (!PartAcceptable(path + begin, end - begin)) return false;
        *lastBegin = begin;
        any = true;
    }
    return any;
}

// Opens the folder that holds the file (creating missing folders when create
// is set) into t.dirFd and copies the file's name into t.name.
PathOutcome OpenFolder(const uint8_t* path, uint32_t size, bool create) {
    Transfer& t = gTransfer;
    uint32_t lastBegin = 0;
    gPathError = 0;
    if (!PathAcceptable(path, size, &lastBegin)) {
        gPathRefusal =
            "a path with \"..\", ':', a control character, a device name, a trailing dot or "
            "blank, or a name over 255 bytes";
        return PathOutcome::kRefused;
    }
    OsHandle dir = OsOpenFolder(Root(), &gPathError);
    if (dir == kNoHandle) {
        gPathRefusal = "cannot open the root folder";
        return PathOutcome::kRefused;
    }
    uint32_t pos = 0, begin = 0, end = 0;
    while (NextPart(path, size, &pos, &begin, &end)) {
        CopyText(t.name, sizeof t.name, reinterpret_cast<const char*>(path + begin),
                 reinterpret_cast<const char*>(path + end));
        if (begin == lastBegin) break;
        OsHandle sub = OsOpenSubfolder(dir, t.name, create, &gPathError);
        if (sub == kNoHandle) {
            bool missing = OsErrorKindOf(gPathError) == OsErrorKind::kMissing;
            gPathRefusal = "a folder on the path cannot be opened (links are not followed)";
            OsCloseFolder(dir);
            return missing ? PathOutcome::kMissing : PathOutcome::kRefused;
        }
        OsCloseFolder(dir);
        dir = sub;
    }
    t.dirFd = dir;
    return PathOutcome::kOpened;
}

// ------------------------------------------------------------ the operations

void StartAbort() {
    int32_t status = static_cast<int32_t>(LoadU32(gTransfer.head + kFileHeadSize));
    // An abort never stands for a completed transfer or for the wait's own time-out.
    if (status == 0 || status == QXCOMM_TIMEOUT) status = kFileStatusRefused;
    Answer(kFileStatusDone, status);
}

void StartGet() {
    Transfer& t = gTransfer;
    PathOutcome where = OpenFolder(t.head + kFileHeadSize, t.pathLength, false);
    if (where == PathOutcome::kMissing) return Answer(kFileStatusNotFound, kFileStatusNotFound);
    if (where != PathOutcome::kOpened) return Refuse(gPathRefusal, gPathError);
    int error = 0;
    uint64_t size = 0;
    bool plain = false;
    t.fileFd = OsOpenFileIn(t.dirFd, t.name, &size, &plain, &error);
    if (t.fileFd == kNoHandle) {
        if (OsErrorKindOf(error) == OsErrorKind::kMissing) {
            DropFiles();
            return Answer(kFileStatusNotFound, kFileStatusNotFound);
        }
        return Refuse("cannot open the file (links are not followed)", error);
    }
    if (!plain) return Refuse("not a regular file");
    t.left = size;
    t.crc = 0;
    StoreU32(gChunk, static_cast<uint32_t>(kFileStatusDone));
    StoreU64(gChunk + 4, t.left);
    t.chunkLen = 12;
    t.chunkPos = 0;
    t.afterSend = Phase::kGetData;
    t.phase = Phase::kSend;
}

void StartPut() {
    Transfer& t = gTransfer;
    t.left = LoadU64(t.head + kFileHeadSize + t.pathLength);
    if (t.left > FileMaxBytes()) {
        char reason[96];
        snprintf(reason, sizeof reason, "%llu bytes, over file_max_bytes (%llu)",
                 static_cast<unsigned long long>(t.left),
                 static_cast<unsigned long long>(FileMaxBytes()));
        return Refuse(reason);
    }
    if (OpenFolder(t.head + kFileHeadSize, t.pathLength, true) != PathOutcome::kOpened) {
        return Refuse(gPathRefusal, gPathError);
    }
    // A name left by an ended process with this id is skipped.
    int error = OsIoError();
    for (uint32_t tries = 0; tries < 100; ++tries) {
        if (!TemporaryName(t.tempName, sizeof t.tempName, kTempPrefix, gTempCounter++, kTempSuffix))
            break;
        t.fileFd = OsCreateExclusiveIn(t.dirFd, t.tempName, &error);
        if (t.fileFd != kNoHandle || OsErrorKindOf(error) != OsErrorKind::kExists) break;
    }
    if (t.fileFd == kNoHandle) return Refuse("cannot create the temporary file", error);
    t.tempExists = true;
    t.written = 0;
    t.writtenBack = 0;
    t.crc = 0;
    t.phase = Phase::kPutData;
}

// Checks the first eight bytes and says how much of the head is still to come.
bool CheckHead() {
    Transfer& t = gTransfer;
    const uint8_t* h = t.head;
    if (h[0] != 'H' || h[1] != 'L' || h[2] != 'F' || h[3] != 'X' || h[5] != 0) return false;
    t.op = h[4];
    t.pathLength = LoadU16(h + 6);
    if (t.op == kFileOpAbort) {
        t.headNeed = kFileHeadSize + 4;
        return t.pathLength == 0;
    }
    if (t.op != kFileOpPut && t.op != kFileOpGet) return false;
    if (t.pathLength < 1 || t.pathLength > kFilePathMax) return false;
    t.headNeed = kFileHeadSize + t.pathLength + (t.op == kFileOpPut ? 8 : 0);
    return true;
}

void FinishPut() {
    Transfer& t = gTransfer;
    uint8_t* crcBytes = t.head;  // the head is no longer needed
    if (LoadU32(crcBytes) != t.crc) {
        char reason[64];
        snprintf(reason, sizeof reason, "CRC mismatch (sent %08X, data gives %08X)",
                 static_cast<unsigned>(LoadU32(crcBytes)), static_cast<unsigned>(t.crc));
        return Refuse(reason);
    }
    int error = 0;
    if (!OsFlush(UnlessFault(FileServiceFault::kFsync, t.fileFd), &error)) {
        return Refuse("cannot sync the file", error);
    }
    bool closed = OsClose(t.fileFd, &error);
    t.fileFd = kNoHandle;
    if (!closed) return Refuse("cannot close the file", error);
    const OsHandle targetDir = UnlessFault(FileServiceFault::kRename, t.dirFd);
    if (!OsRenameIn(t.dirFd, t.tempName, targetDir, t.name, &error)) {
        return Refuse("cannot rename the temporary file into place", error);
    }
    t.tempExists = false;
    OsSyncFolder(t.dirFd);
    DropFiles();
    Answer(kFileStatusDone, kFileStatusDone);
}

void NextGetChunk() {
    Transfer& t = gTransfer;
    t.chunkPos = 0;
    t.afterSend = Phase::kGetData;
    t.phase = Phase::kSend;
    if (t.left > 0) {
        uint32_t want = t.left < kFileChunkSize ? static_cast<uint32_t>(t.left) : kFileChunkSize;
        int error = 0;
        int32_t n = OsRead(t.fileFd, gChunk, want, &error);
        if (n <= 0) {
            // The file shrank or could not be read: the host sees a short answer.
            TerminalReport("file service: a GET ended early: the file shrank or could not be read");
            t.result = kFileStatusRefused;
            t.phase = Phase::kFinished;
            return;
        }
        t.chunkLen = static_cast<uint32_t>(n);
        t.crc = Crc32Update(t.crc, gChunk, t.chunkLen);
        t.left -= static_cast<uint64_t>(n);
        return;
    }
    if (!t.crcSent) {
        StoreU32(gChunk, t.crc);
        t.chunkLen = 4;
        t.crcSent = true;
        return;
    }
    t.result = kFileStatusDone;
    t.phase = Phase::kFinished;
}

// Runs the transfer until it ends (true, with its result) or the silence
// ends (false; the state stays for the next wait).
bool Run(int32_t* result) {
    Transfer& t = gTransfer;
    for (;;) {
        switch (t.phase) {
            case Phase::kHead: {
                Io io = Receive(t.head, t.headNeed, &t.headHave, false);
                if (io == Io::kPending) return false;
                if (io == Io::kBroken) {
                    Refuse("the connection ended before the request was complete");
                } else if (t.headNeed == kFileHeadSize) {
                    if (!CheckHead()) Refuse("not a file request (bad head)");
                } else if (t.op == kFileOpAbort) {
                    StartAbort();
                } else if (t.op == kFileOpGet) {
                    NameSubject("GET");
                    StartGet();
                } else {
                    NameSubject("PUT");
                    StartPut();
                }
                break;
            }
            case Phase::kPutData: {
                if (t.left == 0) {
                    t.headHave = 0;
                    t.phase = Phase::kPutCrc;
                    break;
                }
                uint32_t want =
                    t.left < kFileChunkSize ? static_cast<uint32_t>(t.left) : kFileChunkSize;
                uint32_t got = 0;
                Io io = Receive(gChunk, want, &got, true);
                if (io == Io::kPending) return false;
                if (io == Io::kBroken) {
                    Refuse("the connection ended during the data");
                    break;
                }
                int error = 0;
                if (!OsWriteAll(t.fileFd, gChunk, got, &error)) {
                    Refuse("cannot write the file", error);
                    break;
                }
                t.crc = Crc32Update(t.crc, gChunk, got);
                t.left -= got;
                t.written += got;
                if (t.written - t.writtenBack >= kWritebackStretch && t.left > 0) {
                    // Only a start: a failure shows in the sync at the end.
                    OsStartWriteback(t.fileFd, t.writtenBack, t.written - t.writtenBack);
                    t.writtenBack = t.written;
                }
                break;
            }
            case Phase::kPutCrc: {
                Io io = Receive(t.head, 4, &t.headHave, false);
                if (io == Io::kPending) return false;
                if (io == Io::kBroken)
                    Refuse("the connection ended before the CRC");
                else
                    FinishPut();
                break;
            }
            case Phase::kSend: {
                Io io = Send(gChunk, t.chunkLen, &t.chunkPos);
                if (io == Io::kPending) return false;
                if (io == Io::kBroken) {
                    // A lost status word keeps the result; a GET cut short failed.
                    if (t.afterSend != Phase::kFinished) t.result = kFileStatusRefused;
                    t.phase = Phase::kFinished;
                } else {
                    t.phase = t.afterSend;
                }
                break;
            }
            case Phase::kGetData:
                NextGetChunk();
                break;
            case Phase::kFinished:
                *result = t.result;
                return true;
        }
    }
}

void CloseListener() {
    if (gListenFd != kNoHandle) OsSocketClose(gListenFd);
    gListenFd = kNoHandle;
}

// Names the address the file service cannot listen on, with the reason.
void ReportListenFailure(const char* step, int err) {
    char address[16];
    AddressText(OwnAddress(), address, sizeof address);
    char text[64];
    TerminalReport("file service: cannot %s on %s:%u (%s): no file transfers with the host", step,
                   address, static_cast<unsigned>(FilePort()), OsErrorText(err, text, sizeof text));
}

// Removes what PUTs of ended processes left anywhere below the root.
void RemoveStaleTransfers() {
    uint32_t removed = OsRemoveStaleFiles(Root(), kTempPrefix, kTempSuffix, true);
    if (removed > 0) {
        char safe[160];
        TerminalReport("file service: removed %u temporary file%s of ended processes below %s",
                       removed, removed == 1 ? "" : "s",
                       SafeText(safe, sizeof safe, Root(), static_cast<uint32_t>(strlen(Root()))));
    }
}

OsHandle OpenListener() {
    RemoveStaleTransfers();
    const char* step = "open a socket";
    int error = 0;
    uint16_t port = FilePort();
    uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    uint16_t networkPort;
    memcpy(&networkPort, bytes, 2);
    OsHandle listener = OsListen(OwnAddress(), networkPort, &step, &error);
    if (listener == kNoHandle) ReportListenFailure(step, error);
    return listener;
}

}  // namespace

void FileServiceReset() {
    EndTransfer();
    CloseListener();
    gFault = FileServiceFault::kNone;
}

void SetFileServiceFaultForTest(FileServiceFault fault) {
    gFault = fault;
}

void LeaveFileService() {
    if (gListenFd != kNoHandle || gTransfer.active) FileServiceReset();
}

void NoteHostAddress(uint32_t address) {
    gExchangeHost = address;
}

}  // namespace hl

extern "C" {

int32_t qxCommListen(int32_t mode) {
    if (mode != 2) return -1;
    // A new listen starts a new transfer: whatever an earlier one left is dropped.
    hl::EndTransfer();
    if (hl::gListenFd != hl::kNoHandle) return 0;
    hl::gListenFd = hl::OpenListener();
    return hl::gListenFd != hl::kNoHandle ? 0 : -1;
}

int32_t qxCommWait(int32_t seconds, int32_t unused1, int32_t unused2) {
    (void)unused1;
    (void)unused2;
    if (hl::gListenFd == hl::kNoHandle) return -1;
    hl::Transfer& t = hl::gTransfer;
    hl::gSilence.Start(seconds);
    t.progressed = false;
    for (;;) {
        if (!t.active) {
            hl::Io io = hl::WaitReady(hl::gListenFd, false);
            if (io == hl::Io::kPending) return QXCOMM_TIMEOUT;
            if (io == hl::Io::kBroken) {
                hl::CloseListener();
                return -1;
            }
            uint32_t peer = 0;
            bool retry = false;
            int error = 0;
            hl::OsHandle conn = hl::OsAccept(hl::gListenFd, &peer, &retry, &error);
            if (conn == hl::kNoHandle) {
                if (retry) continue;
                hl::CloseListener();
                return -1;
            }
            if (!hl::FromTheHost(peer)) {
                hl::OsSocketClose(conn);
                continue;
            }
            hl::StartTransfer(conn);
            hl::gSilence.Restart();
        }
        int32_t result = -1;
        if (!hl::Run(&result)) {
            if (!t.progressed) hl::EndTransfer();
            return QXCOMM_TIMEOUT;
        }
        hl::EndTransfer();
        hl::CloseListener();
        return result;
    }
}

}  // extern "C"
