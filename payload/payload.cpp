/*
 * Keeps a payload's compressed body and file-info section back to back in content_ and streams
 * them in pieces behind the section header. Pack, Unpack and StepBack share streamPos_: -1 until
 * the header has passed, then an offset into content_. StoreBody, LoadBody and SetFileInfoTexts
 * work through the one gBodyBuffer, so bytes left there must be used before the next of these
 * calls. The body has to be stored before the file-info, which is placed right behind it.
 */
#include "payload/payload.h"

#include "payload/body_compression.h"
#include "payload/field_helpers.h"
#include "payload/payload_pool.h"
#include "platform/byte_io.h"
#include "platform/qx.h"

namespace hl {

uint8_t gBodyBuffer[kBodyBufferSize];

void Payload::operator delete(void* p, size_t) {
    PayloadPool::Free(p);
}

// The four defaults return 0, so a codec class that does not override a direction reports failure
// for it.
int32_t Payload::DecodeV1(void*) {
    return 0;
}
int32_t Payload::DecodeV2(void*, uint32_t) {
    return 0;
}
int32_t Payload::EncodeV1(const void*) {
    return 0;
}
int32_t Payload::EncodeV2(const void*) {
    return 0;
}

void Payload::SetEndpoint(const Endpoint& endpoint) {
    filePort_ = endpoint.filePort;
    ownAddress_ = endpoint.ownAddress;
}

// File-info alone gives 0: it travels only with a body. Sections of 20 and 30 bytes give 58.
uint32_t Payload::Size() const {
    if (bodyLength_ == 0) return 0;
    return bodyLength_ + fileInfoLength_ + kSectionHeaderSize;
}

// The first piece is either empty or at least the whole header. With sections of 20 and 10 bytes,
// a first call for 12 writes the header and content_[0, 4), leaving streamPos_ at 4.
int32_t Payload::Pack(uint8_t* buffer, uint32_t n) {
    if (streamPos_ < 0) {
        if (n == 0) return 1;
        if (n < kSectionHeaderSize) return 0;
        StoreU32(buffer, bodyLength_);
        StoreU32(buffer + 4, fileInfoLength_);
        streamPos_ = 0;
        buffer += kSectionHeaderSize;
        n -= kSectionHeaderSize;
    }
    uint32_t pos = 0;
    if (!Advance(n, &pos)) return 0;
    if (n != 0) qxMemCopy(buffer, content_ + pos, n);
    return 1;
}

int32_t Payload::Unpack(const uint8_t* buffer, uint32_t n) {
    if (streamPos_ < 0) {
        if (n == 0) return 1;
        if (n < kSectionHeaderSize) return 0;
        const uint32_t body = LoadU32(buffer);
        const uint32_t fileInfo = LoadU32(buffer + 4);
        // Each length on its own first, so that their sum cannot wrap.
        if (body > kContentSize || fileInfo > kContentSize || body + fileInfo > kContentSize) {
            return 0;
        }
        // Refused before any member changes, so a bad first piece leaves the lengths and the
        // stream position as they were.
        if (n - kSectionHeaderSize > body + fileInfo) return 0;
        bodyLength_ = body;
        fileInfoLength_ = fileInfo;
        streamPos_ = 0;
        buffer += kSectionHeaderSize;
        n -= kSectionHeaderSize;
    }
    uint32_t pos = 0;
    if (!Advance(n, &pos)) return 0;
    if (n != 0) qxMemCopy(content_ + pos, buffer, n);
    return 1;
}

bool Payload::Advance(uint32_t n, uint32_t* pos) {
    // Both lengths are at most kContentSize and streamPos never passes their sum.
    *pos = static_cast<uint32_t>(streamPos_);
    // Compared with what is left instead of adding n to the position, so a huge n cannot wrap.
    if (n > bodyLength_ + fileInfoLength_ - *pos) return false;
    streamPos_ += static_cast<int32_t>(n);
    return true;
}

int32_t Payload::Equals(const Payload& other) const {
    if (bodyLength_ != other.bodyLength_ || fileInfoLength_ != other.fileInfoLength_) return 0;
    const uint32_t n = bodyLength_ + fileInfoLength_;
    if (n == 0) return 1;
    return qxMemCmp(content_, other.content_, n) == 0 ? 1 : 0;
}

// Undoing a first piece of 12 bytes goes from 4 to -8, which becomes -1, so the header is sent
// again. Going back to exactly 0 leaves the header behind.
void Payload::StepBack(uint32_t n) {
    const int64_t pos = static_cast<int64_t>(streamPos_) - static_cast<int64_t>(n);
    streamPos_ = pos < 0 ? -1 : static_cast<int32_t>(pos);
}

// Writes from the start of content_, over any file-info there. A body under kMinBodySize gives 0
// and bodyLength_ keeps its value.
int32_t Payload::StoreBody(uint32_t n) {
    const int32_t stored = CompressBody(gBodyBuffer, n, content_, kContentSize);
    if (stored < 0 || static_cast<uint32_t>(stored) > kContentSize) return 0;
    bodyLength_ = static_cast<uint32_t>(stored);
    return 1;
}

uint32_t Payload::LoadBody() {
    if (bodyLength_ == 0) return 0;
    const int32_t n = ExpandBody(content_, bodyLength_, gBodyBuffer, kBodyBufferSize);
    if (n <= 0 || static_cast<uint32_t>(n) > kBodyBufferSize) return 0;
    return static_cast<uint32_t>(n);
}

void Payload::BeginEncode() {
    bodyLength_ = 0;
    fileInfoLength_ = 0;
}

int32_t Payload::SetFileInfo(uint32_t port, const char* directory, const char* fileName,
                             const char* extra) {
    return SetFileInfoTexts(static_cast<uint16_t>(port), directory, qxStrLength(directory),
                            fileName, qxStrLength(fileName), extra, qxStrLength(extra));
}

int32_t Payload::SetFileInfoTexts(uint16_t port, const char* directory, uint32_t directoryLength,
                                  const char* fileName, uint32_t fileNameLength, const char* extra,
                                  uint32_t extraLength) {
    // Cleared first, so that a failure below leaves no section instead of the old one.
    fileInfoLength_ = 0;
    uint8_t portBytes[2];
    StoreU16(portBytes, port);
    // Staged in the body buffer: the port, then each text with its terminator.
    ByteWriter out(gBodyBuffer, kBodyBufferSize);
    WriteField(out, portBytes, sizeof portBytes, false);
    WriteField(out, reinterpret_cast<const uint8_t*>(directory), directoryLength, true);
    WriteField(out, reinterpret_cast<const uint8_t*>(fileName), fileNameLength, true);
    WriteField(out, reinterpret_cast<const uint8_t*>(extra), extraLength, true);
    if (!out.ok()) return 0;
    // Directory "ab", name "f.txt" and extra "x" take 6 + 7 + 10 + 6 = 29 bytes, the port field
    // first.
    const uint32_t pos = out.pos();
    if (pos > kContentSize - bodyLength_) return 0;
    qxMemCopy(content_ + bodyLength_, gBodyBuffer, pos);
    fileInfoLength_ = pos;
    return 1;
}

int32_t Payload::ReadFileInfo(FileInfo* info) {
    if (fileInfoLength_ == 0) return 0;
    // Read in place: the section lies wholly inside content.
    ByteReader in(content_ + bodyLength_, fileInfoLength_);
    uint8_t port[2];
    if (!ReadField(in, port, sizeof port)) return 0;
    info->port = LoadU16(port);
    // A longer text is cut to the width, yet its whole field is skipped. On failure, info may
    // already be partly filled.
    if (!ReadField(in, reinterpret_cast<uint8_t*>(info->directory), kFileInfoTextWidth) ||
        !ReadField(in, reinterpret_cast<uint8_t*>(info->fileName), kFileInfoTextWidth) ||
        !ReadField(in, reinterpret_cast<uint8_t*>(info->extra), kFileInfoExtraWidth)) {
        return 0;
    }
    // Bytes left over after the fourth field make the section invalid.
    return in.AtEnd() ? 1 : 0;
}

int32_t Payload::SetFileInfoRecord(const FileInfo& info) {
    return SetFileInfoTexts(info.port, info.directory,
                            BoundedTextLength(info.directory, kFileInfoTextWidth), info.fileName,
                            BoundedTextLength(info.fileName, kFileInfoTextWidth), info.extra,
                            BoundedTextLength(info.extra, kFileInfoExtraWidth));
}

// The width is tested before the byte is read, so a full slot without a terminator gives width
// itself.
uint32_t BoundedTextLength(const char* text, uint32_t width) {
    uint32_t n = 0;
    while (n < width && text[n] != 0) ++n;
    return n;
}

}  // namespace hl
