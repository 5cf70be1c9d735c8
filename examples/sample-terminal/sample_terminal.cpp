// A sample terminal application, written against the public header only.
//
// It opens the port with the opening exchange, sends one request of every
// kind in both record versions (DB 1, file access 20, file transfer 30 to
// send a file and 31 to fetch one, user 40), and prints each request, its
// result and the host's response; a request that timed out is retransmitted,
// as the integration guide says. It ends with the path of the trace log.
//
//   sample_terminal [--host-port N --file-port N] [--root DIR] [--fetch NAME]
//
// Without ports the library takes them from the terminal settings (the file
// named by HOSTLINK_TERMINAL, or terminal.ini). --root names the terminal's
// root folder, where the file to send is made and the fetched file lands;
// without it the root is read from the same settings file.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hostlink.h"
#include "hostlink_results.h"

namespace {

const char kTraceFile[] = "__reqlog.l0g";
const char kUploadV1[] = "sample_upload_v1.txt";
const char kUploadV2[] = "sample_upload_v2.txt";
const char kDefaultFetch[] = "download.txt";
// Terminal paths of the file-transfer requests: the root folder itself.
const char kTerminalDirectory[] = ".\\";

// ------------------------------------------------------------------ texts

// "HC_OK", or a failure's name and what it means:
// "HC_E_TIMEOUT (the exchange with the host ran out of time)".
std::string ResultText(HcResult r) {
    std::string text = hcResultName(r);
    if (r != HC_OK) text = text + " (" + hcResultDescription(r) + ")";
    return text;
}

// Bytes as a quoted text; anything outside printable ASCII as \xNN.
std::string Quoted(const unsigned char* bytes, size_t n) {
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

// A fixed text slot: its bytes up to the first zero, at most the slot's size.
std::string Slot(const char* slot, size_t size) {
    const void* end = std::memchr(slot, 0, size);
    size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - slot) : size;
    return Quoted(reinterpret_cast<const unsigned char*>(slot), n);
}

// A fixed byte area: its bytes without the zero fill at the end.
std::string Area(const uint8_t* area, size_t size) {
    while (size > 0 && area[size - 1] == 0) --size;
    return Quoted(area, size);
}

// A variable field of the version-2 records, reached through the library.
std::string Var(const VarField& field) {
    const unsigned char* data = hcVarFieldData(&field);
    if (field.length == 0) return "\"\"";
    if (data == nullptr) return "(" + std::to_string(field.length) + " bytes out of reach)";
    return Quoted(data, field.length);
}

std::string Entries(unsigned count) {
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// Copies text into a fixed slot, cut to leave its terminator.
void Put(char* slot, size_t size, const char* text) {
    std::memset(slot, 0, size);
    std::strncpy(slot, text, size - 1);
}

// ---------------------------------------------------------------- results

struct Outcome {
    std::string call;
    HcResult result;
};

std::vector<Outcome> gOutcomes;
int gFailures = 0;

void Header(const char* call, uint16_t code, const char* what) {
    std::printf("\n-- %s(%u): %s\n", call, code, what);
}

// After a failure that may have left the request booked at the host, or never sent, the
// integration guide's remedy: hcRetransmit (a few times at most), never the request again,
// which the host would book a second time.
constexpr int kRetransmits = 3;

HcResult Recovered(HcResult result) {
    for (int tries = 0; tries < kRetransmits; ++tries) {
        if (result != HC_E_TIMEOUT && result != HC_E_OPEN && result != HC_E_FILE_SEND &&
            result != HC_E_FILE_RECV) {
            break;
        }
        std::printf("   retransmit after %s\n", hcResultName(result));
        result = hcRetransmit();
    }
    return result;
}

// Prints the result line; true when the request succeeded.
bool Report(const char* call, uint16_t code, HcResult result) {
    std::string name = std::string(call) + "(" + std::to_string(code) + ")";
    gOutcomes.push_back({name, result});
    std::printf("   result   %s = %d %s\n", name.c_str(), result, ResultText(result).c_str());
    if (result != HC_OK) ++gFailures;
    return result == HC_OK;
}

void Trailers(const char (*trailer)[127]) {
    std::printf("            trailer  %s %s %s\n", Slot(trailer[0], 127).c_str(),
                Slot(trailer[1], 127).c_str(), Slot(trailer[2], 127).c_str());
}

void Trailers(const VarField* trailer) {
    std::printf("            trailer  %s %s %s\n", Var(trailer[0]).c_str(), Var(trailer[1]).c_str(),
                Var(trailer[2]).c_str());
}

// Stores a version-2 variable field; a refusal counts as a failure.
void SetVar(int32_t n, const char* text) {
    HcResult r = hcSetVariableData2(n, text, static_cast<uint32_t>(std::strlen(text)));
    if (r != HC_OK) {
        std::printf("   hcSetVariableData2(%d) = %d %s\n", n, r, ResultText(r).c_str());
        ++gFailures;
    }
}

// ------------------------------------------------------------------ files

std::string gRoot;

std::string InRoot(const char* name) {
    return gRoot + "/" + name;
}

bool MakeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

long FileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

// The first line of a file, for the transcript.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Quoted(reinterpret_cast<const unsigned char*>(line.data()), line.size());
}

// ---------------------------------------------------------- version 1

void DbV1() {
    std::memset(&gReqDB, 0, sizeof gReqDB);
    Put(gReqDB.text1, sizeof gReqDB.text1, "PRICE-LOOKUP");
    Put(gReqDB.text2, sizeof gReqDB.text2, "store 12");
    gReqDB.countA = 2;
    gReqDB.listA[0].wordValue = 4711;
    gReqDB.listA[0].byteValue = 1;
    Put(gReqDB.listA[0].text, sizeof gReqDB.listA[0].text, "4901234567894");
    gReqDB.listA[1].wordValue = 815;
    gReqDB.listA[1].byteValue = 2;
    Put(gReqDB.listA[1].text, sizeof gReqDB.listA[1].text, "4909876543217");
    gReqDB.countB = 1;
    gReqDB.listB[0].wordValue = 3;
    gReqDB.listB[0].byteValue = 9;
    Put(gReqDB.listB[0].text, sizeof gReqDB.listB[0].text, "shelf B-3");
    Put(gReqDB.trailer[0], 127, "operator 07");
    Put(gReqDB.trailer[1], 127, "shift early");
    Put(gReqDB.trailer[2], 127, "v1");

    Header("hcSendRequest", 1, "DB request, version-1 records");
    std::printf("   request  text1 %s  text2 %s  listA %s  listB %s\n",
                Slot(gReqDB.text1, 128).c_str(), Slot(gReqDB.text2, 128).c_str(),
                Entries(gReqDB.countA).c_str(), Entries(gReqDB.countB).c_str());
    std::memset(&gResDB, 0, sizeof gResDB);
    if (!Report("hcSendRequest", 1, Recovered(hcSendRequest(1)))) return;
    std::printf("   response value1 %d  count %u\n", gResDB.value1, gResDB.count);
    for (unsigned i = 0; i < gResDB.count && i < HC_LIST_ENTRIES; ++i) {
        const ListEntry& e = gResDB.list[i];
        std::printf("            list[%u]  text %s  word %u  byte %u\n", i,
                    Slot(e.text, sizeof e.text).c_str(), e.wordValue, e.byteValue);
    }
    Trailers(gResDB.trailer);
}

void FileAccessV1() {
    std::memset(&gReqFAccess, 0, sizeof gReqFAccess);
    Put(gReqFAccess.text1, 128, "stock.dat");
    Put(gReqFAccess.text2, 128, "READ");
    gReqFAccess.byte1 = 1;
    gReqFAccess.value1 = 1042;
    gReqFAccess.byte2 = 3;
    const char data[] = "key=1042;fields=qty,price";
    std::memcpy(gReqFAccess.data, data, sizeof data - 1);
    Put(gReqFAccess.trailer[0], 127, "operator 07");
    Put(gReqFAccess.trailer[2], 127, "v1");

    Header("hcSendRequest", 20, "file-access request, version-1 records");
    std::printf("   request  text1 %s  text2 %s  value1 %d  data %s\n",
                Slot(gReqFAccess.text1, 128).c_str(), Slot(gReqFAccess.text2, 128).c_str(),
                gReqFAccess.value1, Area(gReqFAccess.data, sizeof gReqFAccess.data).c_str());
    std::memset(&gResFAccess, 0, sizeof gResFAccess);
    if (!Report("hcSendRequest", 20, Recovered(hcSendRequest(20)))) return;
    std::printf("   response value1 %d  value2 %d  byte1 %u\n", gResFAccess.value1,
                gResFAccess.value2, gResFAccess.byte1);
    std::printf("            data     %s\n",
                Area(gResFAccess.data, sizeof gResFAccess.data).c_str());
    Trailers(gResFAccess.trailer);
}

void FileTransferResponseV1() {
    const HcResFTrance& r = gResFTrance;
    std::printf("   response value1 %d  word1 %u  bytes %u %u %u %u %u\n", r.value1, r.word1,
                r.byte1, r.byte2, r.byte3, r.byte4, r.byte5);
    Trailers(r.trailer);
}

void SendFileV1() {
    std::string path = InRoot(kUploadV1);
    if (!MakeFile(path, "sample upload, version-1 request\r\nline 2\r\n")) {
        std::printf("\n!! cannot create %s\n", path.c_str());
        ++gFailures;
        return;
    }
    std::memset(&gReqFTrance, 0, sizeof gReqFTrance);
    Put(gReqFTrance.directory, 128, kTerminalDirectory);
    Put(gReqFTrance.fileName, 128, kUploadV1);
    Put(gReqFTrance.fileExtra, 16, "upload");
    Put(gReqFTrance.trailer[0], 127, "v1 send");

    Header("hcSendRequest", 30, "file transfer, a file sent to the host, version-1 records");
    std::printf("   request  directory %s  fileName %s  (%ld bytes at %s)\n",
                Slot(gReqFTrance.directory, 128).c_str(), Slot(gReqFTrance.fileName, 128).c_str(),
                FileSize(path), path.c_str());
    std::memset(&gResFTrance, 0, sizeof gResFTrance);
    if (!Report("hcSendRequest", 30, Recovered(hcSendRequest(30)))) return;
    FileTransferResponseV1();
}

// After a fetch: the file must have arrived in the root.
void CheckFetched(const std::string& path) {
    long size = FileSize(path);
    if (size < 0) {
        std::printf("   !! no file arrived at %s\n", path.c_str());
        ++gFailures;
        return;
    }
    std::printf("   received %s (%ld bytes): %s\n", path.c_str(), size, FirstLine(path).c_str());
}

void FetchFileV1(const char* name) {
    std::string path = InRoot(name);
    std::remove(path.c_str());
    std::memset(&gReqFTrance, 0, sizeof gReqFTrance);
    Put(gReqFTrance.directory, 128, kTerminalDirectory);
    Put(gReqFTrance.fileName, 128, name);
    Put(gReqFTrance.trailer[0], 127, "v1 fetch");

    Header("hcSendRequest", 31, "file transfer, a file fetched from the host, version-1 records");
    std::printf("   request  directory %s  fileName %s\n", Slot(gReqFTrance.directory, 128).c_str(),
                Slot(gReqFTrance.fileName, 128).c_str());
    std::memset(&gResFTrance, 0, sizeof gResFTrance);
    if (!Report("hcSendRequest", 31, Recovered(hcSendRequest(31)))) return;
    FileTransferResponseV1();
    CheckFetched(path);
}

void UserV1() {
    std::memset(&gReqUSER, 0, sizeof gReqUSER);
    gReqUSER.value1 = 7;
    gReqUSER.fileFlag = 0;
    Put(gReqUSER.trailer[0], 127, "login");
    Put(gReqUSER.trailer[1], 127, "operator 07");
    Put(gReqUSER.trailer[2], 127, "v1");

    Header("hcSendRequest", 40, "user request, version-1 records");
    std::printf("   request  value1 %d  fileFlag %u\n", gReqUSER.value1, gReqUSER.fileFlag);
    std::memset(&gResUSER, 0, sizeof gResUSER);
    if (!Report("hcSendRequest", 40, Recovered(hcSendRequest(40)))) return;
    const HcResUSER& r = gResUSER;
    std::printf("   response value1 %d  value2 %d  fileFlag %u  directory %s  fileName %s\n",
                r.value1, r.value2, r.fileFlag, Slot(r.directory, 128).c_str(),
                Slot(r.fileName, 128).c_str());
    Trailers(r.trailer);
}

// ---------------------------------------------------------- version 2
// Variable fields are numbered across the four request records: 0 varText,
// 1 to 36 listA texts, 37 to 72 listB texts, 73 to 75 the DB trailer,
// 76 file-access data, 77 to 79 its trailer, 80 to 82 the file-transfer
// trailer, 83 to 85 the user trailer.

void DbV2() {
    Put(gReqDB2.text1, 128, "PRICE-LOOKUP");
    Put(gReqDB2.text2, 128, "store 12");
    SetVar(0, "a variable text: version-2 fields carry their own length");
    gReqDB2.countA = 2;
    gReqDB2.listA[0].wordValue = 4711;
    gReqDB2.listA[0].byteValue = 1;
    SetVar(1, "4901234567894");
    gReqDB2.listA[1].wordValue = 815;
    gReqDB2.listA[1].byteValue = 2;
    SetVar(2, "4909876543217");
    gReqDB2.countB = 1;
    gReqDB2.listB[0].wordValue = 3;
    gReqDB2.listB[0].byteValue = 9;
    SetVar(37, "shelf B-3");
    SetVar(73, "operator 07");
    SetVar(74, "shift early");
    SetVar(75, "v2");

    Header("hcSendRequest2", 1, "DB request, version-2 records");
    std::printf("   request  text1 %s  varText %s\n", Slot(gReqDB2.text1, 128).c_str(),
                Var(gReqDB2.varText).c_str());
    std::printf("            listA %s  listB %s\n", Entries(gReqDB2.countA).c_str(),
                Entries(gReqDB2.countB).c_str());
    if (!Report("hcSendRequest2", 1, Recovered(hcSendRequest2(1)))) return;
    std::printf("   response value1 %d  count %u\n", gResDB2.value1, gResDB2.count);
    for (unsigned i = 0; i < gResDB2.count && i < HC_LIST_ENTRIES; ++i) {
        const VarListEntry& e = gResDB2.list[i];
        std::printf("            list[%u]  text %s  word %u  byte %u\n", i, Var(e.text).c_str(),
                    e.wordValue, e.byteValue);
    }
    Trailers(gResDB2.trailer);
}

void FileAccessV2() {
    Put(gReqFAccess2.text1, 128, "stock.dat");
    Put(gReqFAccess2.text2, 128, "READ");
    gReqFAccess2.value1 = 1042;
    gReqFAccess2.byte1 = 1;
    gReqFAccess2.word1 = 0x0203;
    SetVar(76, "key=1042;fields=qty,price,location,supplier,last-count,reorder-level");
    SetVar(77, "operator 07");
    SetVar(79, "v2");

    Header("hcSendRequest2", 20, "file-access request, version-2 records");
    std::printf("   request  text1 %s  value1 %d  word1 %u  data %s\n",
                Slot(gReqFAccess2.text1, 128).c_str(), gReqFAccess2.value1, gReqFAccess2.word1,
                Var(gReqFAccess2.data).c_str());
    if (!Report("hcSendRequest2", 20, Recovered(hcSendRequest2(20)))) return;
    const HcResFAccess2& r = gResFAccess2;
    std::printf("   response value1 %d  value2 %d  word1 %u\n", r.value1, r.value2, r.word1);
    std::printf("            data     %s (%u bytes)\n", Var(r.data).c_str(), r.data.length);
    Trailers(r.trailer);
}

void FileTransferResponseV2() {
    const HcResFTrance2& r = gResFTrance2;
    std::printf("   response value1 %d  word1 %u  bytes %u %u %u %u %u\n", r.value1, r.word1,
                r.byte1, r.byte2, r.byte3, r.byte4, r.byte5);
    Trailers(r.trailer);
}

void SendFileV2() {
    std::string path = InRoot(kUploadV2);
    if (!MakeFile(path, "sample upload, version-2 request\r\nline 2\r\nline 3\r\n")) {
        std::printf("\n!! cannot create %s\n", path.c_str());
        ++gFailures;
        return;
    }
    Put(gReqFTrance2.directory, 128, kTerminalDirectory);
    Put(gReqFTrance2.fileName, 128, kUploadV2);
    Put(gReqFTrance2.fileExtra, 36, "upload, version 2");
    SetVar(80, "v2 send");

    Header("hcSendRequest2", 30, "file transfer, a file sent to the host, version-2 records");
    std::printf("   request  directory %s  fileName %s  (%ld bytes at %s)\n",
                Slot(gReqFTrance2.directory, 128).c_str(), Slot(gReqFTrance2.fileName, 128).c_str(),
                FileSize(path), path.c_str());
    if (!Report("hcSendRequest2", 30, Recovered(hcSendRequest2(30)))) return;
    FileTransferResponseV2();
}

void FetchFileV2(const char* name) {
    std::string path = InRoot(name);
    std::remove(path.c_str());
    Put(gReqFTrance2.directory, 128, kTerminalDirectory);
    Put(gReqFTrance2.fileName, 128, name);
    Put(gReqFTrance2.fileExtra, 36, "");
    SetVar(80, "v2 fetch");

    Header("hcSendRequest2", 31, "file transfer, a file fetched from the host, version-2 records");
    std::printf("   request  directory %s  fileName %s\n",
                Slot(gReqFTrance2.directory, 128).c_str(),
                Slot(gReqFTrance2.fileName, 128).c_str());
    if (!Report("hcSendRequest2", 31, Recovered(hcSendRequest2(31)))) return;
    FileTransferResponseV2();
    CheckFetched(path);
}

void UserV2() {
    gReqUSER2.value1 = 8;
    gReqUSER2.fileFlag = 0;
    SetVar(83, "login");
    SetVar(84, "operator 07; note: shelf counted twice, second count kept");
    SetVar(85, "v2");

    Header("hcSendRequest2", 40, "user request, version-2 records");
    std::printf("   request  value1 %d  fileFlag %u  trailer %s\n", gReqUSER2.value1,
                gReqUSER2.fileFlag, Var(gReqUSER2.trailer[0]).c_str());
    if (!Report("hcSendRequest2", 40, Recovered(hcSendRequest2(40)))) return;
    const HcResUSER2& r = gResUSER2;
    std::printf("   response value1 %d  value2 %d  fileFlag %u  directory %s  fileName %s\n",
                r.value1, r.value2, r.fileFlag, Slot(r.directory, 128).c_str(),
                Slot(r.fileName, 128).c_str());
    Trailers(r.trailer);
}

// -------------------------------------------------------------- settings

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The terminal root as the emulated terminal finds it: the settings file's
// root key (relative to the file's folder), else the file's folder, else
// the current directory when there is no file.
std::string RootFromSettings() {
    const char* named = std::getenv("HOSTLINK_TERMINAL");
    std::string file = named && *named ? named : "terminal.ini";
    std::ifstream in(file);
    if (!in) return ".";
    std::string folder = FolderOf(file);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos || Trimmed(t.substr(0, eq)) != "root") continue;
        std::string root = Trimmed(t.substr(eq + 1));
        if (root.empty()) continue;
        return root[0] == '/' ? root : folder + "/" + root;
    }
    return folder;
}

// ------------------------------------------------------------------ main

struct Options {
    long hostPort = -1;
    long filePort = -1;
    std::string root;
    std::string fetch = kDefaultFetch;
};

void Usage(FILE* to) {
    std::fprintf(
        to,
        "usage: sample_terminal [--host-port N --file-port N] [--root DIR] [--fetch NAME]\n"
        "  --host-port, --file-port  the host's ports (both, or neither to use the\n"
        "                            terminal settings)\n"
        "  --root DIR                the terminal root (default: from the settings)\n"
        "  --fetch NAME              the host file to fetch (default: %s)\n",
        kDefaultFetch);
}

bool ParsePort(const char* text, long* port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || v < 1 || v > 65535) return false;
    *port = v;
    return true;
}

// 0 when the options are usable, -1 after --help, otherwise the exit status.
int ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return -1;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "sample_terminal: %s needs a value\n", a.c_str());
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--host-port" || a == "--file-port") {
            if (!ParsePort(v, a == "--host-port" ? &o->hostPort : &o->filePort)) {
                std::fprintf(stderr, "sample_terminal: %s: not a port: %s\n", a.c_str(), v);
                return 2;
            }
        } else if (a == "--root") {
            o->root = v;
        } else if (a == "--fetch") {
            o->fetch = v;
        } else {
            std::fprintf(stderr, "sample_terminal: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if ((o->hostPort < 0) != (o->filePort < 0)) {
        std::fprintf(stderr,
                     "sample_terminal: give both --host-port and --file-port, or neither\n");
        return 2;
    }
    // The fetched file lands below the root under the same name; keep it there.
    if (o->fetch.empty() || o->fetch.find_first_of("/\\:") != std::string::npos ||
        o->fetch == "." || o->fetch == "..") {
        std::fprintf(stderr, "sample_terminal: --fetch takes a plain file name\n");
        return 2;
    }
    return 0;
}

void PrintTraceLog() {
    std::string log = InRoot(kTraceFile);
    if (FileSize(log) < 0) {
        std::printf("trace log: none (create an empty %s to switch tracing on)\n", log.c_str());
    } else {
        std::printf("trace log: %s (%ld bytes)\n", log.c_str(), FileSize(log));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int bad = ParseOptions(argc, argv, &options);
    if (bad != 0) return bad < 0 ? 0 : bad;
    gRoot = options.root.empty() ? RootFromSettings() : options.root;
    // Each line of the transcript as it happens, also into a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::printf("HostLink sample terminal\n");
    std::printf("terminal root: %s\n", gRoot.c_str());
    uint16_t requestTimeout = 0, fileTimeout = 0;
    hcTimeOutGet(&requestTimeout, &fileTimeout);
    std::printf("time-outs: request %u s, file transfer %u s\n", requestTimeout, fileTimeout);

    HcHostPorts ports{};
    const HcHostPorts* given = nullptr;
    if (options.hostPort > 0) {
        ports.hostPort = static_cast<uint16_t>(options.hostPort);
        ports.filePort = static_cast<uint16_t>(options.filePort);
        given = &ports;
        std::printf(
            "hcPortOpen: host address from the terminal settings, host port %u, "
            "file port %u, opening exchange\n",
            ports.hostPort, ports.filePort);
    } else {
        std::printf(
            "hcPortOpen: host address and ports from the terminal settings, "
            "opening exchange\n");
    }
    HcResult opened = hcPortOpen(0, given, 1, nullptr, nullptr);
    std::printf("   result   hcPortOpen = %d %s\n", opened, ResultText(opened).c_str());
    if (opened != HC_OK) {
        PrintTraceLog();
        return 1;
    }

    DbV1();
    FileAccessV1();
    SendFileV1();
    FetchFileV1(options.fetch.c_str());
    UserV1();

    hcInit();  // empties the version-2 request records and the variable data pool
    DbV2();
    FileAccessV2();
    SendFileV2();
    FetchFileV2(options.fetch.c_str());
    UserV2();

    HcResult closed = hcPortClose();
    std::printf("\nhcPortClose = %d %s\n", closed, ResultText(closed).c_str());

    int succeeded = 0;
    for (const Outcome& o : gOutcomes) succeeded += o.result == HC_OK;
    std::printf("\n%d requests, %d answered with 0", static_cast<int>(gOutcomes.size()), succeeded);
    if (gFailures > 0) std::printf(", %d failures", gFailures);
    std::printf("\n");
    PrintTraceLog();
    return gFailures == 0 && closed == HC_OK ? 0 : 1;
}
