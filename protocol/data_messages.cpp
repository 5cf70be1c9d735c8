#include "protocol/data_messages.h"

#include "diag/trace_log.h"
#include "payload/payload_pool.h"
#include "payload/request_kind.h"
#include "platform/byte_io.h"
#include "protocol/message_pool.h"

namespace hl {

// Checked by the 64-bit builds and by the -m32 build alike.
static_assert(sizeof(DataMessage) <= MessagePool::kSlotSize, "DataMessage fits a message slot");
static_assert(sizeof(Request) <= MessagePool::kSlotSize, "Request fits a message slot");
static_assert(sizeof(Response) <= MessagePool::kSlotSize, "Response fits a message slot");

namespace {

// The version-1 or version-2 record size of code's kind on one side; 0
// for a code of no kind.
uint32_t RecordSize(KindSide side, uint16_t code, int version) {
    const KindEntry* kind = EntryOfCode(code);
    if (kind == nullptr) return 0;
    return version == 1 ? kind->Side(side).v1.size : kind->Side(side).v2.size;
}

}  // namespace

// ------------------------------------------------------- DataMessage

DataMessage::~DataMessage() {
    DestroyPayload(payload_);
    payload_ = nullptr;
}

void DataMessage::Rewind() {
    streamPos_ = -1;
    if (payload_ != nullptr) payload_->Rewind();
}

void DataMessage::StepBack(uint32_t n) {
    if (payload_ != nullptr) payload_->StepBack(n);
}

uint32_t DataMessage::Size() const {
    if (payload_ != nullptr) return kHeaderSize + payload_->Size();
    return length_ != 0 ? length_ : kHeaderSize;
}

Payload* DataMessage::EnsurePayload() {
    if (payload_ == nullptr) payload_ = CreatePayload(type_, KindOf(code_));
    return payload_;
}

int DataMessage::Pack(uint8_t* buf, uint32_t len) {
    if (!PackHeaderFirst(buf, len)) return 0;
    if (payload_ == nullptr) return len == 0 ? 1 : 0;
    return payload_->Pack(buf, len);
}

bool DataMessage::AgreesWithHeader(const uint8_t* buf, uint32_t len) const {
    // The section header is never split.
    if (len < kSectionHeaderSize) return false;
    const uint64_t body = LoadU32(buf);
    const uint64_t fileInfo = LoadU32(buf + 4);
    // An empty payload is never sent, so a section header must announce a
    // body; and the sections must end where the header says the message
    // does, or the connection would stop reading before the payload is full.
    if (body == 0) return false;
    return kHeaderSize + kSectionHeaderSize + body + fileInfo == length_;
}

int DataMessage::Unpack(const uint8_t* buf, uint32_t len) {
    if (!UnpackHeaderFirst(buf, len)) return 0;
    if (len == 0) return 1;
    if (payload_ != nullptr && payload_->StreamPos() >= 0) return payload_->Unpack(buf, len);
    // The first payload piece: checked before the payload is created, and a
    // payload created here goes again when it refuses the piece, so that
    // refused input holds no payload slot.
    if (!AgreesWithHeader(buf, len)) return 0;
    const bool created = payload_ == nullptr;
    if (EnsurePayload() == nullptr) return 0;
    if (payload_->Unpack(buf, len)) return 1;
    if (created) {
        DestroyPayload(payload_);
        payload_ = nullptr;
    }
    return 0;
}

int DataMessage::Equals(const Message& other) const {
    if (!Message::Equals(other)) return 0;
    const Payload* mine = payload_;
    const Payload* theirs = static_cast<const DataMessage&>(other).payload_;
    if (mine == theirs) return 1;
    if (mine == nullptr) return theirs->Size() == 0 ? 1 : 0;
    if (theirs == nullptr) return mine->Size() == 0 ? 1 : 0;
    return mine->Equals(*theirs) ? 1 : 0;
}

int DataMessage::ToRecord(void* record, uint32_t size) {
    if (payload_ == nullptr) return 0;
    if (size == RecordSizeV1()) return payload_->DecodeV1(record) ? 1 : 0;
    if (size >= RecordSizeV2()) return payload_->DecodeV2(record, size) ? 1 : 0;
    return 0;
}

int DataMessage::FromRecord(const void* record, uint32_t size) {
    if (EnsurePayload() == nullptr) return 0;
    int32_t result = 0;
    if (size == RecordSizeV1()) {
        result = payload_->EncodeV1(record);
    } else if (size == RecordSizeV2()) {
        result = payload_->EncodeV2(record);
    }
    if (result != 1) return 0;
    length_ = kHeaderSize + payload_->Size();
    return 1;
}

void DataMessage::SetEndpoint(const Endpoint& endpoint) {
    if (EnsurePayload() == nullptr) return;
    payload_->SetEndpoint(endpoint);
}

void DataMessage::DropFileInfo() {
    if (payload_ == nullptr) return;
    payload_->ClearFileInfo();
    length_ = kHeaderSize + payload_->Size();
}

uint32_t DataMessage::RecordSizeV1() const {
    return RecordSize(Side(), code_, 1);
}

uint32_t DataMessage::RecordSizeV2() const {
    return RecordSize(Side(), code_, 2);
}

int DataMessage::GetFileInfo(FileInfo& info) {
    if (!MayCarryFile(Side(), code_) || payload_ == nullptr) return 0;
    if (payload_->ReadFileInfo(&info) == 0) return 0;
    return info.extra[0] != 0 || info.fileName[0] != 0 || info.directory[0] != 0 ? 1 : 0;
}

// ----------------------------------------------------------- Request

const char* Request::Name() const {
    return "Request";
}

void Request::Arrival(ExchangeListener& listener, Connection* connection) {
    TraceArrival("Request Arrival\t[%d][%d][%8x]\r\n", connection);
    listener.OnRequest(connection, this);
}

// ---------------------------------------------------------- Response

const char* Response::Name() const {
    return "Response";
}

void Response::Arrival(ExchangeListener& listener, Connection* connection) {
    TraceArrival("Response Arrival\t[%d][%d][%8x]\r\n", connection);
    listener.OnResponse(connection, this);
}

}  // namespace hl
