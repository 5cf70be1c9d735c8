// Payload Unpack of arbitrary input in arbitrary pieces, then every reader of
// what was taken: ReadFileInfo and both decoders.
//
// Input: byte 0 picks the payload class (bit 0: response, bits 1-2: kind),
// byte 1 seeds the piece sizes, the rest is the wire form.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hostlink.h"
#include "payload/payload.h"
#include "payload/payload_pool.h"
#include "payload/variable_storage.h"
#include "platform/fake/fake_platform.h"

namespace {

// Version-1 and version-2 response record sizes by kind.
constexpr uint32_t kRecordV1[4] = {sizeof(HcResDB), sizeof(HcResFAccess), sizeof(HcResFTrance),
                                   sizeof(HcResUSER)};
constexpr uint32_t kRecordV2[4] = {sizeof(HcResDB2), sizeof(HcResFAccess2), sizeof(HcResFTrance2),
                                   sizeof(HcResUSER2)};
constexpr uint32_t kRequestV1[4] = {sizeof(HcReqDB), sizeof(HcReqFAccess), sizeof(HcReqFTrance),
                                    sizeof(HcReqUSER)};
constexpr uint32_t kRequestV2[4] = {sizeof(HcReqDB2), sizeof(HcReqFAccess2), sizeof(HcReqFTrance2),
                                    sizeof(HcReqUSER2)};

uint8_t* ReceiveBuffer(uint32_t kind) {
    uint8_t* buffers[4] = {hl::gRecvBufferDB, hl::gRecvBufferFAccess, hl::gRecvBufferFTrance,
                           hl::gRecvBufferUSER};
    return buffers[kind & 3];
}

// The V1 records are decoded into ordinary storage, exactly sized so that
// the sanitizer sees any write past them.
uint8_t gRecordV1[sizeof(HcReqDB)];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake::ClearCalls();  // the fake records every call; keep memory flat across inputs
    if (size < 2) return 0;
    const uint32_t type = (data[0] & 1) ? 2 : 1;
    const uint32_t kind = (data[0] >> 1) & 3;
    uint32_t seed = data[1];
    data += 2;
    size -= 2;

    hl::Payload* payload = hl::CreatePayload(type, kind);
    if (payload == nullptr) __builtin_trap();

    size_t at = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        size_t n = (seed >> 16) % 97;
        if ((seed & 0x700) == 0) n = size - at;  // now and then the whole rest
        if (n > size - at) n = size - at;
        if (payload->Unpack(data + at, static_cast<uint32_t>(n)) == 0) break;
        at += n;
    }

    hl::FileInfo info;
    (void)payload->ReadFileInfo(&info);

    const uint32_t v1 = type == 2 ? kRecordV1[kind] : kRequestV1[kind];
    const uint32_t v2 = type == 2 ? kRecordV2[kind] : kRequestV2[kind];
    uint8_t* v1Record = gRecordV1 + sizeof gRecordV1 - v1;
    (void)payload->DecodeV1(v1Record);
    // The whole receive buffer, then a tight one that forces cutting.
    (void)payload->DecodeV2(ReceiveBuffer(kind), hl::kRecvBufferSize);
    (void)payload->DecodeV2(ReceiveBuffer(kind), v2 + (seed % 16));

    hl::DestroyPayload(payload);
    if (hl::PayloadPool::InUse() != 0) __builtin_trap();
    return 0;
}
