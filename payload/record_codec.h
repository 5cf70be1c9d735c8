// One description per record, walked by one encoder and one decoder.
//
// A record is described by its fields in wire order. Each field says where it
// lies in the record, how wide it is there, how wide it travels and what kind
// it is; a list names its entry description and where its count lies. The
// same table drives both directions, so they cannot drift apart.
#ifndef HOSTLINK_PAYLOAD_RECORD_CODEC_H
#define HOSTLINK_PAYLOAD_RECORD_CODEC_H

#include <stdint.h>

namespace hl {

// Most entries a record list can hold; larger counts are refused both ways.
constexpr uint32_t kMaxListEntries = 36;

enum FieldKind : uint8_t {
    kFieldFixed,     // wireWidth bytes at offset: texts, byte areas, integers (LE in the record)
    kFieldZeroByte,  // one byte of value 0 sent; read and dropped
    kFieldCount,     // one-byte count of a list, at most kMaxListEntries
    kFieldList,      // count entries at offset, recordWidth apart, each described by `entry`
    kFieldVar,       // 8-byte VarField slot at offset; travels with its own length
};

struct FieldLayout {
    FieldKind kind;
    uint16_t offset;       // in the record (list: its first entry; entry fields: in the entry)
    uint16_t recordWidth;  // bytes the field covers in the record (list: one entry)
    uint16_t wireWidth;    // bytes on the wire (fixed fields); 0 where the wire decides
    uint16_t countOffset;  // list: where its count lies in the record
    const FieldLayout* entry;
    uint8_t entryFields;
};

// Which file-info section an encoder attaches after the body.
enum FileInfoRule : uint8_t {
    kNoFileInfo,           // none
    kDownloadFileInfo,     // ".\" and "DL_<own address>.txt" when the tag (extra) is set
    kFileInfoAlways,       // the record's three file texts
    kFileInfoTextsIfFlag,  // always; the file texts when the flag is set, else empty texts
    kFileInfoIfFlag,       // the file texts when the flag is set, else none
};

struct FileInfoPlan {
    FileInfoRule rule;
    uint16_t flagOffset;
    uint16_t directoryOffset;  // 127 bytes on the wire
    uint16_t fileNameOffset;   // 127 bytes on the wire
    uint16_t extraOffset;      // the file extra text, or the download tag
    uint16_t extraWidth;
};

struct RecordLayout {
    const FieldLayout* fields;
    uint8_t fieldCount;
    uint16_t size;  // the fixed record; version-2 variable data follows it
    FileInfoPlan fileInfo;
};

// The sixteen record descriptions.
extern const RecordLayout kDbRequestV1, kDbResponseV1, kDbRequestV2, kDbResponseV2;
extern const RecordLayout kFileAccessRequestV1, kFileAccessResponseV1, kFileAccessRequestV2,
    kFileAccessResponseV2;
extern const RecordLayout kFileTransferRequestV1, kFileTransferResponseV1, kFileTransferRequestV2,
    kFileTransferResponseV2;
extern const RecordLayout kUserRequestV1, kUserResponseV1, kUserRequestV2, kUserResponseV2;

}  // namespace hl

#endif  // HOSTLINK_PAYLOAD_RECORD_CODEC_H
