// Files and folders on a POSIX host. Folders of the file service are
// directory descriptors opened part by part with O_NOFOLLOW, so a link on the
// path is never followed; the terminal's files open only as plain files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/interrupted.h"
#include "platform/terminal/stale_files.h"
#include "platform/terminal/terminal_os.h"

namespace hl {
namespace {

// Implements file and folder access on plain descriptors: an OsHandle carries the descriptor
// number, and kNoHandle stands for failure. Calls with an error pointer store an errno value there
// only when they fail. One group of functions takes whole paths, the other takes names relative to
// an open folder handle, and the caller closes what either group returns. For a replacement to
// survive a crash, the order must be write, OsFlush, rename, then a sync of the folder.
int Fd(OsHandle h) {
    return static_cast<int>(h);
}

// Must directly follow the call that made fd, before anything else can change errno.
OsHandle OrError(int fd, int* error) {
    if (fd >= 0) return fd;
    *error = errno;
    return kNoHandle;
}

// Creates name in the folder dir, failing when it exists.
OsHandle CreateExclusiveAt(int dir, const char* name, mode_t mode, int* error) {
    int fd = RetryInterrupted([&] {
        return openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    return OrError(fd, error);
}

// Deletes the stale files of one folder and, when nested, of those below it, and returns how many
// went. Folders that cannot be opened count as 0. dirFd stays the caller's; reopening "." instead
// of using dup also gives the listing its own read position.
uint32_t Sweep(int dirFd, const char* prefix, const char* suffix, bool nested, uint32_t depth) {
    // fdopendir takes the descriptor it is given, so it works on a copy.
    int own =
        RetryInterrupted([&] { return openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (own < 0) return 0;
    DIR* dir = fdopendir(own);
    if (dir == nullptr) {
        // A failed fdopendir does not take over the descriptor.
        close(own);
        return 0;
    }
    uint32_t removed = 0;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        // A match ends here even when it is a folder: unlinkat without AT_REMOVEDIR fails on it,
        // so it stays and is not entered.
        if (StaleTemporary(name, prefix, suffix)) {
            if (RetryInterrupted([&] { return unlinkat(own, name, 0); }) == 0) ++removed;
            continue;
        }
        // Folders at depth kStaleNestingMax are still swept, but nothing below them is.
        if (!nested || depth >= kStaleNestingMax) continue;
        // Some file systems do not report types; for those the O_DIRECTORY open below decides.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        int sub = RetryInterrupted(
            [&] { return openat(own, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        if (sub < 0) continue;
        removed += Sweep(sub, prefix, suffix, nested, depth + 1);
        close(sub);
    }
    // Closes own as well.
    closedir(dir);
    return removed;
}

}  // namespace

bool OsIsSeparator(char c) {
    return c == '/';
}

bool OsIsAbsolute(const char* path) {
    return path[0] == '/';
}

bool OsNamePartAcceptable(const char*, uint32_t) {
    return true;
}

OsHandle OsOpenRead(const char* path, int* error) {
    return OrError(RetryInterrupted([&] { return open(path, O_RDONLY | O_CLOEXEC); }), error);
}

OsHandle OsCreateExclusive(const char* path, OsHandle like, int* error) {
    mode_t mode = 0644;
    struct stat st;
    // Without a file to copy from, or when its mode cannot be read, the new file gets 0644.
    if (like != kNoHandle && RetryInterrupted([&] { return fstat(Fd(like), &st); }) == 0)
        mode = st.st_mode & 07777;
    OsHandle file =
        OrError(RetryInterrupted([&] {
                    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
                }),
                error);
    if (file == kNoHandle) return kNoHandle;
    // The umask does not narrow what the old file allowed.
    if (RetryInterrupted([&] { return fchmod(Fd(file), mode); }) != 0) {
        *error = errno;
        // The error is stored before the cleanup, which may change errno. Removing the file lets a
        // later exclusive create of the same path succeed.
        close(Fd(file));
        RetryInterrupted([&] { return unlink(path); });
        return kNoHandle;
    }
    return file;
}

// Returns the bytes read, which may be fewer than size, 0 at the end of the file, or -1 on an
// error.
int32_t OsRead(OsHandle file, void* buf, uint32_t size, int* error) {
    ssize_t r = RetryInterrupted([&] { return read(Fd(file), buf, size); });
    if (r < 0) *error = errno;
    return static_cast<int32_t>(r);
}

bool OsWriteAll(OsHandle file, const void* data, uint32_t n, int* error) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(Fd(file), p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write that takes nothing sets no errno, so it is reported as EIO rather than tried
        // forever.
        if (w <= 0) {
            *error = w < 0 ? errno : EIO;
            return false;
        }
        p += w;
        n -= static_cast<uint32_t>(w);
    }
    return true;
}

bool OsFlush(OsHandle file, int* error) {
    if (RetryInterrupted([&] { return fsync(Fd(file)); }) == 0) return true;
    *error = errno;
    return false;
}

bool OsClose(OsHandle file, int* error) {
    if (close(Fd(file)) == 0) return true;  // never repeated: the descriptor is gone
    *error = errno;
    return false;
}

bool OsReplace(const char* from, const char* to, int* error) {
    if (RetryInterrupted([&] { return rename(from, to); }) == 0) return true;
    *error = errno;
    return false;
}

bool OsRemove(const char* path) {
    return RetryInterrupted([&] { return unlink(path); }) == 0;
}

void OsSyncFolderOf(const char* path) {
    char folder[4096];
    const char* slash = strrchr(path, '/');
    // Length of the folder part: "a/b.txt" gives 1 ("a"), "/b.txt" gives 1 (the root itself), and
    // "b.txt" gives 0, which becomes "." below.
    size_t n = slash == nullptr ? 0 : slash == path ? 1 : static_cast<size_t>(slash - path);
    if (n >= sizeof(folder)) return;
    if (n == 0) {
        memcpy(folder, ".", 2);
    } else {
        memcpy(folder, path, n);
        folder[n] = '\0';
    }
    int fd = RetryInterrupted([&] { return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return;
    // Makes the changed directory entry durable; flushing the file alone does not cover its name.
    RetryInterrupted([&] { return fsync(fd); });  // best effort: the rename itself is atomic
    close(fd);
}

OsFolderState OsCheckFolder(const char* path, int* error) {
    struct stat st;
    // stat follows links, so a link to a folder is accepted.
    if (stat(path, &st) != 0) {
        *error = errno;
        return OsFolderState::kUnusable;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = ENOTDIR;
        return OsFolderState::kUnusable;
    }
    // Creating or renaming entries in a folder needs both write and search permission. *error is
    // set for kReadOnly too.
    if (access(path, W_OK | X_OK) != 0) {
        *error = errno;
        return OsFolderState::kReadOnly;
    }
    return OsFolderState::kUsable;
}

uint32_t OsRemoveStaleFiles(const char* folder, const char* prefix, const char* suffix,
                            bool nested) {
    int dir = RetryInterrupted([&] { return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (dir < 0) return 0;
    uint32_t removed = Sweep(dir, prefix, suffix, nested, 0);
    close(dir);
    return removed;
}

OsHandle OsOpenTerminalFile(const char* root, const char* below, OsFileMode mode, int* error) {
    char path[4096 + 512];
    size_t rootLength = strlen(root);
    size_t belowLength = strlen(below);
    // The two extra bytes are the slash and the terminator: "/r" and "a.txt" need 2 + 1 + 5 + 1 =
    // 9.
    if (rootLength + 1 + belowLength + 1 > sizeof(path)) {
        *error = ENAMETOOLONG;
        return kNoHandle;
    }
    memcpy(path, root, rootLength);
    path[rootLength] = '/';
    memcpy(path + rootLength + 1, below, belowLength + 1);
    // No O_APPEND: a seek must move later writes.
    int flags = mode == OsFileMode::kRead ? O_RDONLY : O_WRONLY | O_CREAT;
    int fd = RetryInterrupted([&] { return open(path, flags | O_CLOEXEC, 0644); });
    if (fd < 0) {
        *error = errno;
        return kNoHandle;
    }
    struct stat st;
    // Writing starts at the end of what the file already holds, since the open does not truncate.
    // Each failure in this test is reported as EINVAL, whatever errno says.
    if (RetryInterrupted([&] { return fstat(fd, &st); }) != 0 || !S_ISREG(st.st_mode) ||
        (mode == OsFileMode::kWrite && lseek(fd, 0, SEEK_END) < 0)) {
        *error = EINVAL;
        close(fd);
        return kNoHandle;
    }
    return fd;
}

bool OsSeek(OsHandle file, int64_t offset, int origin, int64_t* position) {
    // Origins other than 0 and 1 count from the end.
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t pos = lseek(Fd(file), static_cast<off_t>(offset), whence);
    if (pos < 0) return false;
    *position = static_cast<int64_t>(pos);
    return true;
}

OsHandle OsOpenFolder(const char* path, int* error) {
    return OrError(RetryInterrupted([&] { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }),
                   error);
}

OsHandle OsOpenSubfolder(OsHandle folder, const char* name, bool create, int* error) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int sub = RetryInterrupted([&] { return openat(Fd(folder), name, flags); });
    if (sub < 0 && errno == ENOENT && create) {
        // EEXIST means another process made the entry after the first open. The second open then
        // decides, and still refuses a link or a plain file.
        if (RetryInterrupted([&] { return mkdirat(Fd(folder), name, 0755); }) == 0 ||
            errno == EEXIST) {
            sub = RetryInterrupted([&] { return openat(Fd(folder), name, flags); });
        }
    }
    return OrError(sub, error);
}

void OsCloseFolder(OsHandle folder) {
    close(Fd(folder));
}

OsHandle OsOpenFileIn(OsHandle folder, const char* name, uint64_t* size, bool* plain, int* error) {
    int fd = RetryInterrupted([&] {
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a
        // terminal device from becoming the controlling one.
        return openat(Fd(folder), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) {
        *error = errno;
        return kNoHandle;
    }
    struct stat st;
    *plain = RetryInterrupted([&] { return fstat(fd, &st); }) == 0 && S_ISREG(st.st_mode);
    *size = *plain ? static_cast<uint64_t>(st.st_size) : 0;
    // The handle is returned even when the entry is not a plain file, so the caller must check
    // *plain and close it either way.
    return fd;
}

OsHandle OsCreateExclusiveIn(OsHandle folder, const char* name, int* error) {
    // Here the umask does narrow 0644, unlike in OsCreateExclusive.
    return CreateExclusiveAt(Fd(folder), name, 0644, error);
}

bool OsRenameIn(OsHandle fromFolder, const char* from, OsHandle toFolder, const char* to,
                int* error) {
    // Replaces an existing target in one step. Both folders must be on the same file system, or it
    // fails with EXDEV.
    if (RetryInterrupted([&] { return renameat(Fd(fromFolder), from, Fd(toFolder), to); }) == 0)
        return true;
    *error = errno;
    return false;
}

bool OsRemoveIn(OsHandle folder, const char* name) {
    return RetryInterrupted([&] { return unlinkat(Fd(folder), name, 0); }) == 0;
}

void OsSyncFolder(OsHandle folder) {
    RetryInterrupted([&] { return fsync(Fd(folder)); });
}

void OsStartWriteback(OsHandle file, uint64_t offset, uint64_t n) {
    // Only starts the writing of dirty pages, without waiting and without metadata, so OsFlush is
    // still needed for durability. A length of 0 means up to the end of the file.
    sync_file_range(Fd(file), static_cast<off_t>(offset), static_cast<off_t>(n),
                    SYNC_FILE_RANGE_WRITE);
}

}  // namespace hl
