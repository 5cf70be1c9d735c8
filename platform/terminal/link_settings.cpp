// Link, terminal settings and version query. No real interface is brought
// up: the open calls return their scripted results, the closes are counted.
#include <string.h>

#include "platform/byte_io.h"
#include "platform/qx.h"
#include "platform/terminal/file_service.h"
#include "platform/terminal/terminal_settings.h"
#include "platform/terminal/terminal_state.h"

namespace hl {
namespace {

constexpr uint32_t kLinkProfileSize = 36;
constexpr uint32_t kLinkCodeRecordSize = 17;
constexpr uint32_t kLinkCodeMax = 13;
constexpr int32_t kSysValueId = 5;

struct LinkState {
    uint32_t rfOpens;
    uint32_t rfCloses;
    uint32_t networkOpens;
    uint32_t networkCloses;
    bool hasProfile;
    uint8_t profile[kLinkProfileSize];
    // The link code is a radio key: kept here only, never logged, printed
    // or written anywhere.
    bool hasLinkCode;
    uint32_t linkCodeLength;
    uint8_t linkCode[kLinkCodeMax];
    bool sysValueSet;
    int16_t sysValue;
};

LinkState gLink;

// The value for the n-th call (counting from 0); the last entry repeats.
int32_t NextResult(const ResultList& list, uint32_t calls) {
    if (list.count == 0) return 0;
    return list.values[calls < list.count ? calls : list.count - 1];
}

}  // namespace

LinkRecordForTest LinkRecord() {
    LinkRecordForTest r;
    r.rfOpens = gLink.rfOpens;
    r.rfCloses = gLink.rfCloses;
    r.networkOpens = gLink.networkOpens;
    r.networkCloses = gLink.networkCloses;
    r.hasProfile = gLink.hasProfile;
    memcpy(r.profile, gLink.profile, sizeof(r.profile));
    r.hasLinkCode = gLink.hasLinkCode;
    r.linkCodeLength = gLink.linkCodeLength;
    return r;
}

void ResetLinkStateForTest() {
    volatile uint8_t* code = gLink.linkCode;  // wipe the key, not optimised away
    for (uint32_t i = 0; i < kLinkCodeMax; ++i) code[i] = 0;
    memset(&gLink, 0, sizeof(gLink));
}

}  // namespace hl

extern "C" {

int32_t qxRfOpen(void) {
    hl::LeaveFileService();
    return hl::NextResult(hl::Settings().rfOpenResults, hl::gLink.rfOpens++);
}

int32_t qxRfClose(void) {
    hl::LeaveFileService();
    ++hl::gLink.rfCloses;
    return 0;
}

int32_t qxNetworkOpen(int32_t, int32_t) {
    hl::LeaveFileService();
    return hl::NextResult(hl::Settings().networkOpenResults, hl::gLink.networkOpens++);
}

int32_t qxNetworkClose(int32_t) {
    hl::LeaveFileService();
    ++hl::gLink.networkCloses;
    return 0;
}

void qxGetHostAddress(uint8_t address[4]) {
    hl::LeaveFileService();
    if (address != nullptr) memcpy(address, hl::Settings().hostAddress, 4);
}

void qxGetLocalAddress(uint8_t address[4]) {
    hl::LeaveFileService();
    if (address != nullptr) memcpy(address, hl::Settings().ownAddress, 4);
}

void qxGetHostPorts(uint8_t record[8]) {
    hl::LeaveFileService();
    if (record == nullptr) return;
    memset(record, 0, 8);
    hl::StoreU16(record, hl::Settings().hostPort);
    hl::StoreU16(record + 6, hl::Settings().filePort);
}

// 0 when both ports are in the settings file, -1 when it could not be written
// (the old file then stays as it was).
int32_t qxSetHostPorts(const uint8_t record[8]) {
    hl::LeaveFileService();
    if (record == nullptr) return -1;
    return hl::StoreHostPorts(hl::LoadU16(record), hl::LoadU16(record + 6)) ? 0 : -1;
}

int32_t qxSetLinkProfile(int32_t, const uint8_t profile[36]) {
    hl::LeaveFileService();
    if (profile == nullptr) return -1;
    memcpy(hl::gLink.profile, profile, hl::kLinkProfileSize);
    hl::gLink.hasProfile = true;
    return 0;
}

// Record: 32-bit length (0 to 13), then 13 bytes. -1 for a longer length.
int32_t qxSetLinkCode(const uint8_t record[17]) {
    hl::LeaveFileService();
    if (record == nullptr) return -1;
    uint32_t length = hl::LoadU32(record);
    if (length > hl::kLinkCodeMax) return -1;
    memcpy(hl::gLink.linkCode, record + 4, hl::kLinkCodeRecordSize - 4);
    hl::gLink.linkCodeLength = length;
    hl::gLink.hasLinkCode = true;
    return 0;
}

// Setting 5 starts at sys_value and follows qxSetSysValue; other ids read 0.
int16_t qxGetSysValue(int32_t id, int32_t) {
    hl::LeaveFileService();
    if (id != hl::kSysValueId) return 0;
    return hl::gLink.sysValueSet ? hl::gLink.sysValue : hl::Settings().sysValue;
}

int32_t qxSetSysValue(int16_t value) {
    hl::LeaveFileService();
    hl::gLink.sysValue = value;
    hl::gLink.sysValueSet = true;
    return 0;
}

// Size field first; major version at offset 4; minor version, build, platform
// and the service-pack text are left zero.
int32_t qxGetVersionEx(uint8_t record[QX_VERSION_RECORD_SIZE]) {
    hl::LeaveFileService();
    if (record == nullptr || hl::LoadU32(record) != QX_VERSION_RECORD_SIZE) return 0;
    memset(record + 4, 0, QX_VERSION_RECORD_SIZE - 4);
    hl::StoreU32(record + QX_VERSION_MAJOR_OFFSET,
                 static_cast<uint32_t>(hl::Settings().osMajorVersion));
    return 1;
}

}  // extern "C"
