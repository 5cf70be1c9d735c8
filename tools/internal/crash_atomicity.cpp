// Kills the emulated terminal with SIGKILL at random moments while it stores
// the host ports into its settings file and while it takes a PUT from the
// host, then checks what a crash leaves: the file must be the old one or the
// new one, never a mix (a torn file), and after the next clean run of the
// terminal no temporary file may remain.
//
//   crash_atomicity [--trials N] [--seed S] [--keep] [--verbose]
//
// Runs N trials of each (50 by default) in a fresh folder below $TMPDIR (or
// /tmp), removed at the end unless --keep is given. Prints one line per ten
// trials and a summary per kind (with --verbose also the terminal's own
// report lines, such as the removal of a stale temporary file); exits 0 only when no trial found a
// torn file or a stale temporary file, 1 when one did, 2 for a bad command line.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/byte_io.h"
#include "platform/qx.h"
#include "platform/terminal/crc32.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Options {
    uint32_t trials = 50;
    uint64_t seed = 0;
    bool seedGiven = false;
    bool keep = false;
};

struct Tally {
    const char* kind;
    uint32_t trials = 0;
    uint32_t killedMidWrite = 0;  // a temporary file existed when the terminal died
    uint32_t torn = 0;
    uint32_t stale = 0;
};

// ------------------------------------------------------------ small helpers

void Fail(const std::string& what) {
    fprintf(stderr, "crash_atomicity: %s\n", what.c_str());
    exit(1);
}

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) Fail("cannot write " + path);
}

// Every name below folder (recursively), relative to it.
void ListFiles(const std::string& folder, const std::string& prefix,
               std::vector<std::string>* out) {
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        out->push_back(prefix + name);
        struct stat st;
        if (lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            ListFiles(folder + "/" + name, prefix + name + "/", out);
        }
    }
    closedir(d);
}

bool HasTemporary(const std::vector<std::string>& names, const std::string& marker) {
    for (const std::string& name : names) {
        if (name.find(marker) != std::string::npos) return true;
    }
    return false;
}

void SleepMicroseconds(uint32_t us) {
    timespec t = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool gQuietTerminal = true;  // the terminal's own report lines are dropped

// Runs body in a child process that ends with status 0 when body returns.
pid_t Spawn(const std::function<void()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) Fail(std::string("fork: ") + strerror(errno));
    if (pid == 0) {
        int null = gQuietTerminal ? open("/dev/null", O_WRONLY) : -1;
        if (null >= 0) dup2(null, 2);
        body();
        _exit(0);
    }
    return pid;
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void KillAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    Reap(pid);
}

// Runs body to its end in a child: the terminal's next, clean run.
void RunClean(const std::function<void()>& body) {
    int status = Reap(Spawn(body));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("the clean run of the terminal failed");
}

// Waits for the child's one byte on the pipe; false when it died first.
bool AwaitReady(int fd) {
    char c;
    ssize_t n;
    while ((n = read(fd, &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

void SignalReady(int fd) {
    char c = 'r';
    if (write(fd, &c, 1) != 1) _exit(3);
}

uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        Fail("no free port");
    }
    close(fd);
    return ntohs(a.sin_port);
}

void Progress(const Tally& t, uint32_t done, uint32_t total) {
    if (done % 10 == 0 || done == total) {
        printf("%s: %u of %u trials, %u torn, %u stale\n", t.kind, done, total, t.torn, t.stale);
        fflush(stdout);
    }
}

// ------------------------------------------------------------ settings rewrite

// The settings file with the given ports; everything else never changes.
std::string SettingsText(uint32_t host, uint32_t file) {
    std::ostringstream s;
    s << "# crash trial: only the two port lines may ever change\r\n"
      << "host_address = 127.0.0.1\r\n"
      << "host_port = " << host << "\r\n"
      << "# " << std::string(6000, 's') << "\r\n"  // more than one read buffer
      << "root = .\r\n"
      << "file_port = " << file << "\r\n"
      << "sys_value = 3\r\n";
    return s.str();
}

// The child stores pairs 10000 + k, 20000 + k for k = 1, 2, ...; the file
// must always hold one whole pair (or the first one, k = 0).
bool IsWholeVersion(const std::string& text) {
    size_t h = text.find("host_port = ");
    size_t f = text.find("file_port = ");
    if (h == std::string::npos || f == std::string::npos) return false;
    uint32_t host = static_cast<uint32_t>(strtoul(text.c_str() + h + 12, nullptr, 10));
    uint32_t file = static_cast<uint32_t>(strtoul(text.c_str() + f + 12, nullptr, 10));
    if (host < 10000 || host >= 20000 || file != host + 10000) return false;
    return text == SettingsText(host, file);
}

void SettingsTrial(const std::string& work, std::mt19937_64& random, Tally* tally) {
    const std::string folder = work + "/settings";
    mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/terminal.ini";
    WriteFile(path, SettingsText(10000, 20000));
    setenv("HOSTLINK_TERMINAL", path.c_str(), 1);

    int ready[2];
    if (pipe(ready) != 0) Fail("pipe");
    pid_t child = Spawn([&] {
        close(ready[0]);
        uint8_t record[8];
        qxGetHostPorts(record);  // loads the settings
        SignalReady(ready[1]);
        for (uint32_t k = 1;; k = k % 9999 + 1) {
            memset(record, 0, sizeof record);
            hl::StoreU16(record, static_cast<uint16_t>(10000 + k));
            hl::StoreU16(record + 6, static_cast<uint16_t>(20000 + k));
            qxSetHostPorts(record);
        }
    });
    close(ready[1]);
    bool started = AwaitReady(ready[0]);
    close(ready[0]);
    if (!started) Fail("the storing terminal ended before it began");
    SleepMicroseconds(static_cast<uint32_t>(random() % 3000));
    KillAndReap(child);

    std::vector<std::string> names;
    ListFiles(folder, "", &names);
    if (HasTemporary(names, ".tmp")) ++tally->killedMidWrite;
    std::string text;
    if (!ReadFile(path, &text) || !IsWholeVersion(text)) ++tally->torn;

    RunClean([] {
        uint8_t record[8];
        qxGetHostPorts(record);
    });
    names.clear();
    ListFiles(folder, "", &names);
    if (names != std::vector<std::string>{"terminal.ini"}) ++tally->stale;
    ++tally->trials;
}

// ------------------------------------------------------------ PUT

Bytes FileContent(uint32_t version) {
    Bytes data(48 * 1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(version * 131 + i * 7 + (i >> 10));
    hl::StoreU32(data.data(), version);
    return data;
}

Bytes PutMessage(const std::string& path, const Bytes& data) {
    Bytes m = {'H', 'L', 'F', 'X', 1, 0, 0, 0};
    hl::StoreU16(m.data() + 6, static_cast<uint16_t>(path.size()));
    m.insert(m.end(), path.begin(), path.end());
    uint8_t size[8];
    hl::StoreU32(size, static_cast<uint32_t>(data.size()));
    hl::StoreU32(size + 4, 0);
    m.insert(m.end(), size, size + 8);
    m.insert(m.end(), data.begin(), data.end());
    uint8_t crc[4];
    hl::StoreU32(crc, hl::Crc32Update(0, data.data(), static_cast<uint32_t>(data.size())));
    m.insert(m.end(), crc, crc + 4);
    return m;
}

void PutTrial(const std::string& work, uint32_t trial, std::mt19937_64& random, Tally* tally) {
    const std::string root = work + "/root";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/dir").c_str(), 0755);
    const std::string target = root + "/dir/target.bin";
    const Bytes before = FileContent(2 * trial);
    const Bytes after = FileContent(2 * trial + 1);
    WriteFile(target, std::string(before.begin(), before.end()));

    const uint16_t port = FreePort();
    const std::string settings = work + "/file_service.ini";
    WriteFile(settings, "own_address = 127.0.0.1\nhost_address = 127.0.0.1\nroot = " + root +
                            "\nfile_port = " + std::to_string(port) + "\n");
    setenv("HOSTLINK_TERMINAL", settings.c_str(), 1);

    int ready[2];
    if (pipe(ready) != 0) Fail("pipe");
    pid_t child = Spawn([&] {
        close(ready[0]);
        if (qxCommListen(2) != 0) _exit(4);
        SignalReady(ready[1]);
        while (qxCommWait(50, 0, 0) == QXCOMM_TIMEOUT) {
        }
    });
    close(ready[1]);
    bool started = AwaitReady(ready[0]);
    close(ready[0]);
    if (!started) Fail("the terminal could not listen on port " + std::to_string(port));

    // The kill comes after a random number of the message's bytes, or a
    // random moment after all of them (while the file is synced and renamed).
    const Bytes message = PutMessage("dir\\target.bin", after);
    const size_t killAt = random() % (message.size() + message.size() / 4);
    int host = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (host < 0 || connect(host, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Fail("cannot reach the terminal");
    size_t sent = 0;
    while (sent < message.size() && sent < killAt) {
        size_t piece = std::min<size_t>(
            {message.size() - sent, killAt - sent, static_cast<size_t>(1 + random() % 8192)});
        ssize_t n = send(host, message.data() + sent, piece, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    // Time for the terminal to take what came (and, after the last byte, to
    // check, sync and rename), so that most kills find the PUT under way.
    SleepMicroseconds(static_cast<uint32_t>(random() % 1500));
    KillAndReap(child);
    close(host);

    std::vector<std::string> names;
    ListFiles(root, "", &names);
    if (HasTemporary(names, ".hlfx-")) ++tally->killedMidWrite;
    std::string text;
    bool whole = ReadFile(target, &text) && (Bytes(text.begin(), text.end()) == before ||
                                             Bytes(text.begin(), text.end()) == after);
    if (!whole) ++tally->torn;

    RunClean([] {
        if (qxCommListen(2) != 0) _exit(4);
    });
    names.clear();
    ListFiles(root, "", &names);
    if (HasTemporary(names, ".hlfx-")) ++tally->stale;
    ++tally->trials;
}

// ------------------------------------------------------------ command line

void Usage(FILE* to) {
    fprintf(to,
            "usage: crash_atomicity [--trials N] [--seed S] [--keep] [--verbose]\n"
            "Kills the emulated terminal with SIGKILL while it stores its settings and\n"
            "while it takes a PUT, N times each (default 50), and counts torn files and\n"
            "temporary files left after the next clean run. Exit status 0 when there\n"
            "are none, 1 when there are, 2 for a bad command line.\n"
            "  --seed S   repeat the random moments of an earlier run\n"
            "  --keep     leave the work folder in place\n"
            "  --verbose  show the terminal's own report lines\n");
}

bool ParseNumber(const char* text, uint64_t max, uint64_t* out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || v > max) return false;
    *out = v;
    return true;
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        uint64_t v = 0;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            exit(0);
        } else if (arg == "--trials" && i + 1 < argc && ParseNumber(argv[i + 1], 1000000, &v) &&
                   v > 0) {
            o->trials = static_cast<uint32_t>(v);
            ++i;
        } else if (arg == "--seed" && i + 1 < argc && ParseNumber(argv[i + 1], UINT64_MAX, &v)) {
            o->seed = v;
            o->seedGiven = true;
            ++i;
        } else if (arg == "--keep") {
            o->keep = true;
        } else if (arg == "--verbose") {
            gQuietTerminal = false;
        } else {
            fprintf(stderr, "crash_atomicity: bad argument \"%s\"\n", argv[i]);
            Usage(stderr);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return 2;
    if (!options.seedGiven)
        options.seed = static_cast<uint64_t>(time(nullptr)) ^ static_cast<uint64_t>(getpid());
    std::mt19937_64 random(options.seed);

    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/crash_atomicity_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) Fail("cannot make a folder from " + pattern);
    const std::string work = buffer.data();
    printf("seed %llu, folder %s\n", static_cast<unsigned long long>(options.seed), work.c_str());

    Tally settings{"settings rewrite"};
    for (uint32_t i = 1; i <= options.trials; ++i) {
        SettingsTrial(work, random, &settings);
        Progress(settings, i, options.trials);
    }
    Tally put{"PUT"};
    for (uint32_t i = 1; i <= options.trials; ++i) {
        PutTrial(work, i, random, &put);
        Progress(put, i, options.trials);
    }

    bool clean = true;
    for (const Tally* t : {&settings, &put}) {
        printf("%s: %u trials, killed during a write %u, torn files %u, stale temporary files %u\n",
               t->kind, t->trials, t->killedMidWrite, t->torn, t->stale);
        clean = clean && t->torn == 0 && t->stale == 0;
    }
    if (!options.keep) {
        std::string command = "rm -rf '" + work + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "crash_atomicity: could not remove %s\n", work.c_str());
    }
    printf("%s\n", clean ? "crash atomicity: clean" : "crash atomicity: FAILED");
    return clean ? 0 : 1;
}
