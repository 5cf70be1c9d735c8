/*
 * HostLink: exchange typed request and response records with a host program.
 *
 * The public interface of libhostlink: exported functions, exported records and
 * result codes. Usable from C (C11) and C++. Every record has a fixed byte
 * layout, identical on 32-bit and 64-bit targets; integers are little-endian.
 */
#ifndef HOSTLINK_H
#define HOSTLINK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(HOSTLINK_BUILDING)
#define HC_API __declspec(dllexport)
#elif defined(HOSTLINK_STATIC) /* linked with the static library */
#define HC_API
#else
#define HC_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define HC_API __attribute__((visibility("default")))
#else
#define HC_API
#endif

#ifdef __cplusplus
#define HC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define HC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---------------------------------------------------------------- version */

/* The library's version, kept here alone: the build, the package files and
 * the trace log's first line all read it from these three numbers. */
#define HOSTLINK_VERSION_MAJOR 1
#define HOSTLINK_VERSION_MINOR 0
#define HOSTLINK_VERSION_PATCH 1

#define HOSTLINK_VERSION_TEXT_(n) #n
#define HOSTLINK_VERSION_TEXT(n) HOSTLINK_VERSION_TEXT_(n)
/* "1.0.1" */
#define HOSTLINK_VERSION_STRING                                                  \
    HOSTLINK_VERSION_TEXT(HOSTLINK_VERSION_MAJOR)                                \
    "." HOSTLINK_VERSION_TEXT(HOSTLINK_VERSION_MINOR) "." HOSTLINK_VERSION_TEXT( \
        HOSTLINK_VERSION_PATCH)

/* ---------------------------------------------------------------- results */

typedef int32_t HcResult;

/* One aligned line per result. */
/* clang-format off */
#define HC_OK                   0     /* success */
#define HC_E_HOST_REFUSED    (-404)   /* the host ended the exchange with a Result whose error is -404 */
#define HC_E_OPEN            (-2013)  /* the link or the host connection did not come up */
#define HC_E_ALREADY_OPEN    (-2014)  /* hcPortOpen while the port is open */
#define HC_E_NOT_OPEN        (-2016)  /* the call needs an open port */
#define HC_E_CREATE          (-2017)  /* the request message could not be built */
#define HC_E_RESPONSE        (-2018)  /* the response did not decode or carries another request code */
#define HC_E_TIMEOUT         (-2019)  /* the exchange with the host ran out of time */
#define HC_E_FILE_SEND       (-2020)  /* sending the request's file failed */
#define HC_E_FILE_RECV       (-2021)  /* receiving the response's file was dropped */
#define HC_E_UPDATE          (-2023)  /* the application update ran out of attempts or found no file */
#define HC_E_FILE_NOT_FOUND  (-2035)  /* the file of a file transfer does not exist */
#define HC_E_NO_REQUEST      (-2046)  /* nothing to retransmit */
#define HC_E_NOT_SUPPORTED   (-2047)  /* operation not supported */
#define HC_E_POOL_FULL       (-2048)  /* the variable data pool has no room (or the length is too large) */
#define HC_E_SEQUENCE        (-2049)  /* sent to the host in a Result; never returned to the caller */
#define HC_E_ARG1            (-2101)  /* first argument invalid (out of range or null) */
#define HC_E_ARG2            (-2102)  /* second argument invalid */
#define HC_E_PROTOCOL        (-2255)  /* the host's Answer did not match the request */
/* clang-format on */

/* hcStrIP2Long's answer for text it cannot read (also the value of 255.255.255.255). */
#define HC_IP_INVALID 0xFFFFFFFFu

/* ------------------------------------------------------ argument records */

/* Ports given to hcPortOpen: host port at byte 0, file port at byte 8. */
typedef struct HcHostPorts {
    uint16_t hostPort;
    uint8_t reserved[6];
    uint16_t filePort;
} HcHostPorts;

/* Link parameters handed to the terminal unchanged. */
typedef struct HcLinkProfile {
    uint32_t value;
    uint8_t data[32];
} HcLinkProfile;

/* ------------------------------------------------------ shared elements */

/*
 * A variable-length field of the version-2 records. On 32-bit targets
 * `address` is the data pointer; on wider targets it is a 32-bit reference
 * into the library's own storage. Use hcVarFieldData to reach the bytes.
 */
typedef struct VarField {
    uint16_t length;
    uint8_t unused[2];
    uint32_t address;
} VarField;

/* Element of the version-1 DB lists. */
typedef struct ListEntry {
    uint16_t wordValue;
    uint8_t unused1[2];
    uint8_t byteValue;
    uint8_t unused2[3];
    char text[128];
} ListEntry;

/* Element of the version-2 DB lists. */
typedef struct VarListEntry {
    uint16_t wordValue;
    uint8_t byteValue;
    uint8_t unused;
    VarField text;
} VarListEntry;

#define HC_LIST_ENTRIES 36

/* ---------------------------------------------------- version-1 records */

typedef struct HcReqDB {
    char text1[128];
    char text2[128];
    uint8_t countA;
    uint8_t unused1[3];
    ListEntry listA[HC_LIST_ENTRIES];
    uint8_t countB;
    uint8_t unused2[3];
    ListEntry listB[HC_LIST_ENTRIES];
    char downloadTag[16];
    char trailer[3][127];
    uint8_t unused3[3];
} HcReqDB;

typedef struct HcResDB {
    int32_t value1;
    uint8_t count;
    uint8_t unused1[3];
    ListEntry list[HC_LIST_ENTRIES];
    char trailer[3][127];
    uint8_t unused2[3];
} HcResDB;

typedef struct HcReqFAccess {
    char text1[128];
    char text2[128];
    uint8_t byte1;
    uint8_t unused1[3];
    int32_t value1;
    uint8_t byte2;
    uint8_t unused2[3];
    uint8_t data[126];
    uint8_t unused3[3];
    char trailer[3][127];
    uint8_t unused4[6];
} HcReqFAccess;

typedef struct HcResFAccess {
    int32_t value1;
    int32_t value2;
    uint8_t byte1;
    uint8_t unused1[3];
    uint8_t data[126];
    uint8_t unused2[2];
    char trailer[3][127];
    uint8_t unused3[3];
} HcResFAccess;

typedef struct HcReqFTrance {
    char directory[128];
    char fileName[128];
    char fileExtra[16];
    char trailer[3][127];
    uint8_t unused[3];
} HcReqFTrance;

typedef struct HcResFTrance {
    int32_t value1;
    uint16_t word1;
    uint8_t unused0[2];
    uint8_t byte1;
    uint8_t unused1[3];
    uint8_t byte2;
    uint8_t unused2[3];
    uint8_t byte3;
    uint8_t unused3[3];
    uint8_t byte4;
    uint8_t unused4[3];
    uint8_t byte5;
    uint8_t unused5[3];
    char trailer[3][127];
    uint8_t unused6[3];
} HcResFTrance;

typedef struct HcReqUSER {
    int32_t value1;
    uint8_t fileFlag;
    uint8_t unused1[3];
    char directory[128];
    char fileName[128];
    char fileExtra[16];
    char trailer[3][127];
    uint8_t unused2[3];
} HcReqUSER;

typedef struct HcResUSER {
    int32_t value1;
    int32_t value2;
    uint8_t fileFlag;
    uint8_t unused1[3];
    char directory[128];
    char fileName[128];
    char fileExtra[16];
    char trailer[3][127];
    uint8_t unused2[3];
} HcResUSER;

/* ---------------------------------------------------- version-2 records */

typedef struct HcReqDB2 {
    char text1[128];
    char text2[128];
    VarField varText;
    uint8_t countA;
    uint8_t unused1[3];
    VarListEntry listA[HC_LIST_ENTRIES];
    uint8_t countB;
    uint8_t unused2[3];
    VarListEntry listB[HC_LIST_ENTRIES];
    char downloadTag[36];
    VarField trailer[3];
} HcReqDB2;

typedef struct HcResDB2 {
    int32_t value1;
    uint8_t count;
    uint8_t unused1[3];
    VarListEntry list[HC_LIST_ENTRIES];
    VarField trailer[3];
} HcResDB2;

typedef struct HcReqFAccess2 {
    char text1[128];
    char text2[128];
    int32_t value1;
    uint8_t byte1;
    uint8_t unused1;
    uint16_t word1;
    uint8_t unused2[4];
    VarField data;
    VarField trailer[3];
} HcReqFAccess2;

typedef struct HcResFAccess2 {
    int32_t value1;
    int32_t value2;
    uint16_t word1;
    uint8_t unused1[2];
    VarField data;
    VarField trailer[3];
} HcResFAccess2;

typedef struct HcReqFTrance2 {
    char directory[128];
    char fileName[128];
    char fileExtra[36];
    VarField trailer[3];
} HcReqFTrance2;

typedef struct HcResFTrance2 {
    int32_t value1;
    uint16_t word1;
    uint8_t unused0[2];
    uint8_t byte1;
    uint8_t unused1[3];
    uint8_t byte2;
    uint8_t unused2[3];
    uint8_t byte3;
    uint8_t unused3[3];
    uint8_t byte4;
    uint8_t unused4[3];
    uint8_t byte5;
    uint8_t unused5[3];
    VarField trailer[3];
} HcResFTrance2;

typedef struct HcReqUSER2 {
    int32_t value1;
    uint8_t fileFlag;
    uint8_t unused1[3];
    char directory[128];
    char fileName[128];
    char fileExtra[36];
    VarField trailer[3];
} HcReqUSER2;

typedef struct HcResUSER2 {
    int32_t value1;
    int32_t value2;
    uint8_t fileFlag;
    uint8_t unused1[3];
    char directory[128];
    char fileName[128];
    char fileExtra[36];
    VarField trailer[3];
} HcResUSER2;

/* Records of no fixed inner layout; only their sizes are fixed. */
typedef struct HcTAT {
    uint8_t bytes[1408];
} HcTAT;
typedef struct HcFindTroubleRecord {
    uint8_t bytes[20];
} HcFindTroubleRecord;

/* ------------------------------------------------------ exported state */

HC_API extern int16_t gReqTimeOut; /* request time-out in seconds, 7 at load */
HC_API extern int16_t gFTPTimeOut; /* file-transfer time-out in seconds, 30 at load */
HC_API extern HcTAT gTAT;
HC_API extern HcFindTroubleRecord gResFindTrouble;

HC_API extern HcReqDB gReqDB;
HC_API extern HcReqFAccess gReqFAccess;
HC_API extern HcReqFTrance gReqFTrance;
HC_API extern HcReqUSER gReqUSER;
HC_API extern HcResDB gResDB;
HC_API extern HcResFAccess gResFAccess;
HC_API extern HcResFTrance gResFTrance;
HC_API extern HcResUSER gResUSER;

HC_API extern HcReqDB2 gReqDB2;
HC_API extern HcReqFAccess2 gReqFAccess2;
HC_API extern HcReqFTrance2 gReqFTrance2;
HC_API extern HcReqUSER2 gReqUSER2;
HC_API extern HcResDB2 gResDB2;
HC_API extern HcResFAccess2 gResFAccess2;
HC_API extern HcResFTrance2 gResFTrance2;
HC_API extern HcResUSER2 gResUSER2;

/* ---------------------------------------------------- exported functions */

/* Empties the version-2 request records and the variable data pool. */
HC_API HcResult hcInit(void);
/* Stores `length` bytes as variable field n (0 to 85); null data empties it. */
HC_API HcResult hcSetVariableData2(int32_t n, const void* data, uint32_t length);

/* Brings the link up and, with non-zero options, confirms the host. */
HC_API HcResult hcPortOpen(uint32_t hostAddress, const HcHostPorts* ports, uint32_t options,
                           const HcLinkProfile* profile, const uint8_t* linkCode);
HC_API HcResult hcPortClose(void);
/* Sends the version-1 request record of the code's kind and waits for the answer. */
HC_API HcResult hcSendRequest(uint16_t code);
/* The same with the version-2 records. */
HC_API HcResult hcSendRequest2(uint16_t code);
/* Sends the held request, or asks the host again about the last one. */
HC_API HcResult hcRetransmit(void);

HC_API HcResult hcFindTrouble(void);
HC_API HcResult hcWaitFT(int32_t unused);
/* Writes the dotted form of `address` into the 16-byte buffer `text`; returns it (null for null).
 */
HC_API char* hcLong2StrIP(uint32_t address, char* text);
/* Reads a dotted address; HC_IP_INVALID for text it cannot read. */
HC_API uint32_t hcStrIP2Long(const char* text);
/* Sets the request and file-transfer time-outs (1 to 300 seconds; 0 keeps a value). */
HC_API HcResult hcTimeOutSet(int16_t requestTimeout, int16_t fileTimeout);
HC_API HcResult hcTimeOutGet(uint16_t* requestTimeout, uint16_t* fileTimeout);

/* Application update. */
HC_API HcResult hcUpdateApplication(void);
/* Registers the application (version: major in the high byte); a null name with -1 withdraws it. */
HC_API HcResult hcNotifyNebuSCBinfo(const char* name, int16_t version);
/* Copies the newest reported name (64-byte buffer) and version. */
HC_API HcResult hcGetNewSCBinfo(char* name, uint16_t* version);

/* The bytes a VarField refers to, or null when it names no library storage. */
HC_API const unsigned char* hcVarFieldData(const void* varField);

/* --------------------------------------------------------- layout checks */

#define HC_CHECK_SIZE(type, size) HC_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define HC_CHECK_AT(type, field, off) \
    HC_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

HC_CHECK_SIZE(HcHostPorts, 10);
HC_CHECK_AT(HcHostPorts, hostPort, 0);
HC_CHECK_AT(HcHostPorts, filePort, 8);
HC_CHECK_SIZE(HcLinkProfile, 36);
HC_CHECK_AT(HcLinkProfile, value, 0);
HC_CHECK_AT(HcLinkProfile, data, 4);

HC_CHECK_SIZE(VarField, 8);
HC_CHECK_AT(VarField, length, 0);
HC_CHECK_AT(VarField, address, 4);

HC_CHECK_SIZE(ListEntry, 136);
HC_CHECK_AT(ListEntry, wordValue, 0);
HC_CHECK_AT(ListEntry, byteValue, 4);
HC_CHECK_AT(ListEntry, text, 8);

HC_CHECK_SIZE(VarListEntry, 12);
HC_CHECK_AT(VarListEntry, wordValue, 0);
HC_CHECK_AT(VarListEntry, byteValue, 2);
HC_CHECK_AT(VarListEntry, text, 4);

HC_CHECK_SIZE(HcReqDB, 10456);
HC_CHECK_AT(HcReqDB, text1, 0);
HC_CHECK_AT(HcReqDB, text2, 128);
HC_CHECK_AT(HcReqDB, countA, 256);
HC_CHECK_AT(HcReqDB, listA, 260);
HC_CHECK_AT(HcReqDB, countB, 5156);
HC_CHECK_AT(HcReqDB, listB, 5160);
HC_CHECK_AT(HcReqDB, downloadTag, 10056);
HC_CHECK_AT(HcReqDB, trailer, 10072);

HC_CHECK_SIZE(HcResDB, 5288);
HC_CHECK_AT(HcResDB, value1, 0);
HC_CHECK_AT(HcResDB, count, 4);
HC_CHECK_AT(HcResDB, list, 8);
HC_CHECK_AT(HcResDB, trailer, 4904);

HC_CHECK_SIZE(HcReqFAccess, 784);
HC_CHECK_AT(HcReqFAccess, text1, 0);
HC_CHECK_AT(HcReqFAccess, text2, 128);
HC_CHECK_AT(HcReqFAccess, byte1, 256);
HC_CHECK_AT(HcReqFAccess, value1, 260);
HC_CHECK_AT(HcReqFAccess, byte2, 264);
HC_CHECK_AT(HcReqFAccess, data, 268);
HC_CHECK_AT(HcReqFAccess, trailer, 397);

HC_CHECK_SIZE(HcResFAccess, 524);
HC_CHECK_AT(HcResFAccess, value1, 0);
HC_CHECK_AT(HcResFAccess, value2, 4);
HC_CHECK_AT(HcResFAccess, byte1, 8);
HC_CHECK_AT(HcResFAccess, data, 12);
HC_CHECK_AT(HcResFAccess, trailer, 140);

HC_CHECK_SIZE(HcReqFTrance, 656);
HC_CHECK_AT(HcReqFTrance, directory, 0);
HC_CHECK_AT(HcReqFTrance, fileName, 128);
HC_CHECK_AT(HcReqFTrance, fileExtra, 256);
HC_CHECK_AT(HcReqFTrance, trailer, 272);

HC_CHECK_SIZE(HcResFTrance, 412);
HC_CHECK_AT(HcResFTrance, value1, 0);
HC_CHECK_AT(HcResFTrance, word1, 4);
HC_CHECK_AT(HcResFTrance, byte1, 8);
HC_CHECK_AT(HcResFTrance, byte2, 12);
HC_CHECK_AT(HcResFTrance, byte3, 16);
HC_CHECK_AT(HcResFTrance, byte4, 20);
HC_CHECK_AT(HcResFTrance, byte5, 24);
HC_CHECK_AT(HcResFTrance, trailer, 28);

HC_CHECK_SIZE(HcReqUSER, 664);
HC_CHECK_AT(HcReqUSER, value1, 0);
HC_CHECK_AT(HcReqUSER, fileFlag, 4);
HC_CHECK_AT(HcReqUSER, directory, 8);
HC_CHECK_AT(HcReqUSER, fileName, 136);
HC_CHECK_AT(HcReqUSER, fileExtra, 264);
HC_CHECK_AT(HcReqUSER, trailer, 280);

HC_CHECK_SIZE(HcResUSER, 668);
HC_CHECK_AT(HcResUSER, value1, 0);
HC_CHECK_AT(HcResUSER, value2, 4);
HC_CHECK_AT(HcResUSER, fileFlag, 8);
HC_CHECK_AT(HcResUSER, directory, 12);
HC_CHECK_AT(HcResUSER, fileName, 140);
HC_CHECK_AT(HcResUSER, fileExtra, 268);
HC_CHECK_AT(HcResUSER, trailer, 284);

HC_CHECK_SIZE(HcReqDB2, 1196);
HC_CHECK_AT(HcReqDB2, text1, 0);
HC_CHECK_AT(HcReqDB2, text2, 128);
HC_CHECK_AT(HcReqDB2, varText, 256);
HC_CHECK_AT(HcReqDB2, countA, 264);
HC_CHECK_AT(HcReqDB2, listA, 268);
HC_CHECK_AT(HcReqDB2, countB, 700);
HC_CHECK_AT(HcReqDB2, listB, 704);
HC_CHECK_AT(HcReqDB2, downloadTag, 1136);
HC_CHECK_AT(HcReqDB2, trailer, 1172);

HC_CHECK_SIZE(HcResDB2, 464);
HC_CHECK_AT(HcResDB2, value1, 0);
HC_CHECK_AT(HcResDB2, count, 4);
HC_CHECK_AT(HcResDB2, list, 8);
HC_CHECK_AT(HcResDB2, trailer, 440);

HC_CHECK_SIZE(HcReqFAccess2, 300);
HC_CHECK_AT(HcReqFAccess2, text1, 0);
HC_CHECK_AT(HcReqFAccess2, text2, 128);
HC_CHECK_AT(HcReqFAccess2, value1, 256);
HC_CHECK_AT(HcReqFAccess2, byte1, 260);
HC_CHECK_AT(HcReqFAccess2, word1, 262);
HC_CHECK_AT(HcReqFAccess2, data, 268);
HC_CHECK_AT(HcReqFAccess2, trailer, 276);

HC_CHECK_SIZE(HcResFAccess2, 44);
HC_CHECK_AT(HcResFAccess2, value1, 0);
HC_CHECK_AT(HcResFAccess2, value2, 4);
HC_CHECK_AT(HcResFAccess2, word1, 8);
HC_CHECK_AT(HcResFAccess2, data, 12);
HC_CHECK_AT(HcResFAccess2, trailer, 20);

HC_CHECK_SIZE(HcReqFTrance2, 316);
HC_CHECK_AT(HcReqFTrance2, directory, 0);
HC_CHECK_AT(HcReqFTrance2, fileName, 128);
HC_CHECK_AT(HcReqFTrance2, fileExtra, 256);
HC_CHECK_AT(HcReqFTrance2, trailer, 292);

HC_CHECK_SIZE(HcResFTrance2, 52);
HC_CHECK_AT(HcResFTrance2, value1, 0);
HC_CHECK_AT(HcResFTrance2, word1, 4);
HC_CHECK_AT(HcResFTrance2, byte1, 8);
HC_CHECK_AT(HcResFTrance2, byte2, 12);
HC_CHECK_AT(HcResFTrance2, byte3, 16);
HC_CHECK_AT(HcResFTrance2, byte4, 20);
HC_CHECK_AT(HcResFTrance2, byte5, 24);
HC_CHECK_AT(HcResFTrance2, trailer, 28);

HC_CHECK_SIZE(HcReqUSER2, 324);
HC_CHECK_AT(HcReqUSER2, value1, 0);
HC_CHECK_AT(HcReqUSER2, fileFlag, 4);
HC_CHECK_AT(HcReqUSER2, directory, 8);
HC_CHECK_AT(HcReqUSER2, fileName, 136);
HC_CHECK_AT(HcReqUSER2, fileExtra, 264);
HC_CHECK_AT(HcReqUSER2, trailer, 300);

HC_CHECK_SIZE(HcResUSER2, 328);
HC_CHECK_AT(HcResUSER2, value1, 0);
HC_CHECK_AT(HcResUSER2, value2, 4);
HC_CHECK_AT(HcResUSER2, fileFlag, 8);
HC_CHECK_AT(HcResUSER2, directory, 12);
HC_CHECK_AT(HcResUSER2, fileName, 140);
HC_CHECK_AT(HcResUSER2, fileExtra, 268);
HC_CHECK_AT(HcResUSER2, trailer, 304);

HC_CHECK_SIZE(HcTAT, 1408);
HC_CHECK_SIZE(HcFindTroubleRecord, 20);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HOSTLINK_H */
