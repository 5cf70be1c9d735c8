// Helpers shared by the payload tests.
#ifndef HOSTLINK_TESTS_UNIT_PAYLOAD_TEST_SUPPORT_H
#define HOSTLINK_TESTS_UNIT_PAYLOAD_TEST_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "payload/body_compression.h"
#include "payload/payload.h"
#include "payload/payload_pool.h"

namespace payload_test {

struct PayloadDeleter {
    void operator()(hl::Payload* p) const { hl::DestroyPayload(p); }
};
using PayloadPtr = std::unique_ptr<hl::Payload, PayloadDeleter>;

inline PayloadPtr Make(uint32_t type, uint32_t kind) {
    return PayloadPtr(hl::CreatePayload(type, kind));
}

using Bytes = std::vector<uint8_t>;

inline void PutU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// One length-prefixed field.
inline void PutField(Bytes& b, const Bytes& data) {
    PutU32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}
inline void PutText(Bytes& b, const std::string& text, bool withZero) {
    Bytes d(text.begin(), text.end());
    if (withZero) d.push_back(0);
    PutField(b, d);
}
// The wire form of a payload with the given sections.
inline Bytes Wire(const Bytes& body, const Bytes& fileInfo) {
    Bytes w;
    PutU32(w, static_cast<uint32_t>(body.size()));
    PutU32(w, static_cast<uint32_t>(fileInfo.size()));
    w.insert(w.end(), body.begin(), body.end());
    w.insert(w.end(), fileInfo.begin(), fileInfo.end());
    return w;
}
// A file-info section with a 2-byte port and three zero-terminated texts.
inline Bytes FileInfoSection(uint16_t port, const std::string& dir, const std::string& name,
                             const std::string& extra) {
    Bytes s;
    PutField(s, {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8)});
    PutText(s, dir, true);
    PutText(s, name, true);
    PutText(s, extra, true);
    return s;
}

// The uncompressed body a payload holds (empty when it does not expand).
inline Bytes BodyOf(const hl::Payload& p) {
    Bytes out(hl::kBodyBufferSize);
    const int32_t n =
        hl::ExpandBody(p.Content(), p.BodyLength(), out.data(), static_cast<uint32_t>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}
// The file-info section a payload holds.
inline Bytes SectionOf(const hl::Payload& p) {
    return Bytes(p.Content() + p.BodyLength(), p.Content() + p.BodyLength() + p.FileInfoLength());
}
// A payload that received this body (compressed here) and file-info section.
inline PayloadPtr Received(uint32_t type, uint32_t kind, const Bytes& body,
                           const Bytes& fileInfo = {}) {
    PayloadPtr p = Make(type, kind);
    Bytes packed(hl::kContentSize);
    const int32_t n = hl::CompressBody(body.data(), static_cast<uint32_t>(body.size()),
                                       packed.data(), static_cast<uint32_t>(packed.size()));
    if (p == nullptr || n < 0) return nullptr;
    packed.resize(static_cast<size_t>(n));
    const Bytes w = Wire(packed, fileInfo);
    if (p->Unpack(w.data(), static_cast<uint32_t>(w.size())) != 1) return nullptr;
    return p;
}
inline Bytes U32Bytes(uint32_t v) {
    Bytes b;
    PutU32(b, v);
    return b;
}
inline Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}

}  // namespace payload_test

#endif  // HOSTLINK_TESTS_UNIT_PAYLOAD_TEST_SUPPORT_H
