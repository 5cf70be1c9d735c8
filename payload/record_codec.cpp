// The encoding and decoding skeletons, walking a record description.
#include "payload/record_codec.h"

#include "payload/address_text.h"
#include "payload/field_helpers.h"
#include "payload/payload.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"
#include "platform/qx.h"

namespace hl {

namespace {

// Fields appended to gBodyBuffer, each checked to fit with its length first.
class BodyWriter {
public:
    bool Put(const uint8_t* source, uint32_t length) {
        // Both tests subtract from the room left instead of adding to pos_, so a huge length
        // cannot wrap past them. The order matters: the first test keeps the second subtraction
        // from going below zero.
        if (length > kBodyBufferSize - pos_ || kFieldHeaderSize > kBodyBufferSize - pos_ - length) {
            return false;
        }
        pos_ += PutField(gBodyBuffer + pos_, source, length);
        return true;
    }
    uint32_t pos() const { return pos_; }

private:
    uint32_t pos_ = 0;
};

// Recurses for lists and stops at the first field that fails. Earlier fields are then already in
// gBodyBuffer, but EncodeRecord returns before StoreBody, so the partial body is not stored.
bool EncodeFields(const FieldLayout* fields, uint32_t n, const uint8_t* record, BodyWriter* out) {
    // The byte sent for kFieldZeroByte. Such a field has offset 0, so sending from `at` would send
    // the record's first byte instead.
    static const uint8_t kZero = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const FieldLayout& f = fields[i];
        const uint8_t* at = record + f.offset;
        switch (f.kind) {
            case kFieldFixed:
                if (!out->Put(at, f.wireWidth)) return false;
                break;
            case kFieldZeroByte:
                if (!out->Put(&kZero, 1)) return false;
                break;
            case kFieldCount:
                if (*at > kMaxListEntries || !out->Put(at, 1)) return false;
                break;
            case kFieldList: {
                const uint32_t count = record[f.countOffset];
                if (count > kMaxListEntries) return false;
                for (uint32_t e = 0; e < count; ++e) {
                    // Passing the entry's own start as the record makes the entry's field offsets
                    // relative to that entry.
                    if (!EncodeFields(f.entry, f.entryFields, at + e * f.recordWidth, out))
                        return false;
                }
                break;
            }
            case kFieldVar: {
                // Only the library's own storage is read, and only as far as it goes.
                const uint32_t length = LoadU16(at);
                // An empty text still travels, as a field of length 0, because the decoder expects
                // one field for each description. Its reference is not resolved, so it may hold
                // anything.
                if (length == 0) {
                    if (!out->Put(nullptr, 0)) return false;
                    break;
                }
                const uint8_t* data = ResolveVarRef(LoadU32(at + 4), length);
                if (data == nullptr || !out->Put(data, length)) return false;
                break;
            }
        }
    }
    return true;
}

// Fields read from an expanded body; each must lie wholly inside it.
class BodyReader {
public:
    explicit BodyReader(uint32_t n) : n_(n) {}
    bool Fixed(uint8_t* slot, uint32_t width) {
        return Advance(GetField(slot, width, gBodyBuffer + pos_, n_ - pos_));
    }
    bool Var(VarArea* area, uint8_t* slot) {
        // Version-1 decoding passes no area, so a variable field in such a layout fails here.
        if (area == nullptr) return false;
        return Advance(GetVarField(area, gBodyBuffer + pos_, n_ - pos_, slot));
    }
    bool AtEnd() const { return pos_ == n_; }

private:
    // A consumed count of 0 is treated as failure and leaves pos_ where it was.
    bool Advance(uint32_t used) {
        if (used == 0) return false;
        pos_ += used;
        return true;
    }
    uint32_t n_;
    uint32_t pos_ = 0;
};

// Writes straight into the record, so a decode that fails midway leaves the fields before the
// failure already overwritten.
bool DecodeFields(const FieldLayout* fields, uint32_t n, uint8_t* record, BodyReader* in,
                  VarArea* area) {
    for (uint32_t i = 0; i < n; ++i) {
        const FieldLayout& f = fields[i];
        uint8_t* at = record + f.offset;
        switch (f.kind) {
            case kFieldFixed:
                if (!in->Fixed(at, f.wireWidth)) return false;
                break;
            case kFieldZeroByte: {
                // The byte goes to a scratch variable because `at` is the record's first byte
                // here. Its value is not checked.
                uint8_t scratch = 0;
                if (!in->Fixed(&scratch, 1)) return false;
                break;
            }
            case kFieldCount:
                if (!in->Fixed(at, 1) || *at > kMaxListEntries) return false;
                break;
            case kFieldList: {
                // This count was stored by the kFieldCount field, which must therefore come
                // earlier in the wire order than its list.
                const uint32_t count = record[f.countOffset];
                if (count > kMaxListEntries) return false;
                for (uint32_t e = 0; e < count; ++e) {
                    // The entries share one area, so their variable texts all draw on the same
                    // remaining space.
                    if (!DecodeFields(f.entry, f.entryFields, at + e * f.recordWidth, in, area)) {
                        return false;
                    }
                }
                break;
            }
            case kFieldVar:
                if (!in->Var(area, at)) return false;
                break;
        }
    }
    return true;
}

// Dotted form of an address whose first group is the most significant byte.
void DottedAddress(uint32_t address, char (&text)[kAddressTextSize]) {
    qxSprintf(text, kAddressTextSize, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
              static_cast<unsigned>((address >> 16) & 0xFF),
              static_cast<unsigned>((address >> 8) & 0xFF), static_cast<unsigned>(address & 0xFF));
}

}  // namespace

// Returns 1 on success and 0 on failure. Both directions work through gBodyBuffer, so one body
// must be finished before the next encode or decode starts.
int32_t Payload::EncodeRecord(const RecordLayout& layout, const void* record) {
    BeginEncode();
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    BodyWriter out;
    if (!EncodeFields(layout.fields, layout.fieldCount, bytes, &out)) return 0;
    if (StoreBody(out.pos()) == 0) return 0;
    return AttachFileInfo(layout, bytes);
}

int32_t Payload::AttachFileInfo(const RecordLayout& layout, const uint8_t* record) {
    const FileInfoPlan& rule = layout.fileInfo;
    const char* directory = reinterpret_cast<const char*>(record + rule.directoryOffset);
    const char* fileName = reinterpret_cast<const char*>(record + rule.fileNameOffset);
    const char* extra = reinterpret_cast<const char*>(record + rule.extraOffset);
    // The width bounds the scan because a tag or extra text may fill its slot without a
    // terminator.
    const uint32_t extraLength = BoundedTextLength(extra, rule.extraWidth);
    switch (rule.rule) {
        case kNoFileInfo:
            return 1;
        case kDownloadFileInfo: {
            // An empty tag is a success without a file section, not an error.
            if (extraLength == 0) return 1;
            char dotted[kAddressTextSize];
            // The longest name, "DL_255.255.255.255.txt", has 22 characters, so 32 bytes hold it
            // with its terminator.
            char name[32];
            DottedAddress(ownAddress_, dotted);
            const int32_t nameLength = qxSprintf(name, sizeof name, "DL_%s.txt", dotted);
            return SetFileInfoTexts(filePort_, ".\\", 2, name, static_cast<uint32_t>(nameLength),
                                    extra, extraLength);
        }
        case kFileInfoIfFlag:
            if (record[rule.flagOffset] == 0) return 1;
            break;
        case kFileInfoTextsIfFlag:
            if (record[rule.flagOffset] == 0) {
                // With the flag clear a section is still attached, with three empty texts, whereas
                // kFileInfoIfFlag attaches none.
                return SetFileInfoTexts(filePort_, "", 0, "", 0, "", 0);
            }
            break;
        case kFileInfoAlways:
            break;
    }
    return SetFileInfoTexts(filePort_, directory, BoundedTextLength(directory, kFileInfoTextWidth),
                            fileName, BoundedTextLength(fileName, kFileInfoTextWidth), extra,
                            extraLength);
}

int32_t Payload::DecodeBody(const RecordLayout& layout, uint8_t* record, VarArea* area) {
    const uint32_t n = LoadBody();
    if (n == 0) return 0;
    BodyReader in(n);
    if (!DecodeFields(layout.fields, layout.fieldCount, record, &in, area)) return 0;
    // Bytes left over after the last described field make the decode fail, although the record has
    // been filled by then.
    return in.AtEnd() ? 1 : 0;
}

int32_t Payload::DecodeRecord(const RecordLayout& layout, void* record) {
    return DecodeBody(layout, static_cast<uint8_t*>(record), nullptr);
}

int32_t Payload::DecodeRecordV2(const RecordLayout& layout, void* record, uint32_t capacity) {
    // This must come before the area is set up, where capacity - layout.size would otherwise wrap.
    if (capacity < layout.size) return 0;
    // The variable data must be reachable through references: the whole
    // buffer lies in one region of the library's storage.
    const VarLocation at = LocateStorage(record);
    // Compared by subtraction so that a large capacity cannot wrap. With a region of 1000 bytes
    // and an offset of 900, a capacity of 200 exceeds the 100 left and is refused.
    if (at.region == kRegionNone || capacity > RegionSize(at.region) - at.offset) return 0;
    uint8_t* bytes = static_cast<uint8_t*>(record);
    // Variable data starts right behind the fixed record: a 600-byte record in a 1000-byte buffer
    // leaves 400 bytes for it.
    VarArea area = {bytes + layout.size, capacity - layout.size, 0};
    return DecodeBody(layout, bytes, &area);
}

}  // namespace hl
