// Runs the library's own compression and message code on bytes given as hex,
// so that the host emulator's tests can check both sides agree.
//
// One command per line on stdin, one answer line per command on stdout:
//   compress HEX [CAPACITY]        -> ok HEX | err CODE
//   expand HEX [CAPACITY]          -> ok HEX | err CODE
//   pack TYPE CODE SEQ [NAME=V..]  -> ok HEX | err
//       names: answer result requestCode error detail year month day hour minute second
//   parse HEX                      -> ok NAME type=T code=C length=L sequence=S size=N [fields]
//                                   | err
//       data messages add namesFile=0|1 (GetFileInfo) and wire=HEX (packed again)
//   encode KIND VERSION FILEPORT OWNADDRESS RECORDHEX [OFFSET=HEX ..]
//                                  -> ok PAYLOADHEX | err CODE
//       a request record into its payload wire form; each OFFSET=HEX puts the
//       bytes into library storage and points the record's VarField at OFFSET there
//   decode KIND VERSION SIZE PAYLOADHEX [OFFSET ..]
//                                  -> ok RECORDHEX FILEINFO [HEX ..] | err CODE
//       a response payload into the first SIZE bytes of a record (version 2: the
//       kind's receive buffer); the VarField at each OFFSET is printed as its
//       data bytes and its address is zeroed in RECORDHEX. FILEINFO is
//       "none" or PORT,DIRECTORYHEX,FILENAMEHEX,EXTRAHEX.
//   crc32 HEX                      -> ok CRCHEX
//       the file service's CRC-32 of the bytes, as its 4 bytes travel
// "-" stands for no bytes. Numbers are decimal.
#include <stdint.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "payload/body_compression.h"
#include "payload/payload.h"
#include "payload/payload_pool.h"
#include "payload/variable_storage.h"
#include "platform/byte_io.h"
#include "platform/qx.h"
#include "platform/terminal/crc32.h"
#include "protocol/control_messages.h"
#include "protocol/data_messages.h"
#include "protocol/message_factory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Used when compress or expand is given without CAPACITY.
constexpr uint32_t kDefaultCapacity = 33792;

// Turns hex text into bytes, two characters for each byte, so "0aff" gives 10 and 255. "-"
// succeeds with no bytes and an odd length is refused. out is cleared first, so after a false
// return it can hold the bytes read up to the bad pair and must not be used.
bool FromHex(const std::string& text, Bytes& out) {
    out.clear();
    if (text == "-") return true;
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        // An unsigned and not a uint8_t, because stream extraction into a uint8_t would take one
        // character instead of reading a number.
        unsigned value = 0;
        std::istringstream in(text.substr(i, 2));
        if (!(in >> std::hex >> value)) return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// Writes the high half of each byte first, so 0xA5 becomes "a5". No bytes become "-", which keeps
// the field visible in the answer and can be fed back through FromHex. With size 0 the pointer is
// not read, so it may be null.
std::string ToHex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    if (size == 0) return "-";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// Serves both compress and expand, since they differ only in the library function called; expand
// picks it.
std::string Compress(std::istringstream& args, bool expand) {
    std::string hex;
    uint32_t capacity = kDefaultCapacity;
    Bytes in;
    if (!(args >> hex) || !FromHex(hex, in)) return "err bad-input";
    // When the line ends after HEX, the extraction fails before it reads a number and leaves
    // capacity at its default.
    args >> capacity;
    // The spare byte keeps the vector from being empty when CAPACITY is 0. The library is still
    // told the capacity that was asked for.
    Bytes out(capacity + 1);
    int32_t n =
        expand
            ? hl::ExpandBody(in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity)
            : hl::CompressBody(in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity);
    // A negative result is the library's error code, passed on as it is. Zero or more is the
    // number of bytes to print, so 0 answers "ok -".
    if (n < 0) return "err " + std::to_string(n);
    return "ok " + ToHex(out.data(), static_cast<size_t>(n));
}

// Sets one NAME=V item on a message. The type code decides which names apply, and it must be
// checked before each static_cast, because the cast itself checks nothing. A name that does not
// fit the type is ignored without an error. Values are cut to the width of their field, so
// requestCode=65537 is set as 1.
void SetField(hl::Message& m, const std::string& name, long value) {
    if (m.Type() == hl::kTypeAnswer && name == "answer") {
        static_cast<hl::Answer&>(m).SetAnswerValue(static_cast<int32_t>(value));
        return;
    }
    if (m.Type() == hl::kTypeResult) {
        hl::Result& r = static_cast<hl::Result&>(m);
        if (name == "result") r.SetResultValue(static_cast<int32_t>(value));
        if (name == "requestCode") r.SetRequestCode(static_cast<uint16_t>(value));
        if (name == "error") r.SetError(static_cast<int32_t>(value));
        if (name == "detail") r.SetDetail(static_cast<int32_t>(value));
        return;
    }
    if (m.Type() == hl::kTypeTimeSetting) {
        hl::TimeSetting& t = static_cast<hl::TimeSetting&>(m);
        QxDate date;
        QxTime time;
        // The date and time can only be set together, while each item names one part. Reading the
        // present values first keeps the parts that earlier items have set.
        t.GetDateTime(&date, &time);
        if (name == "year") date.year = static_cast<int16_t>(value);
        if (name == "month") date.month = static_cast<int8_t>(value);
        if (name == "day") date.day = static_cast<int8_t>(value);
        if (name == "hour") time.hour = static_cast<int8_t>(value);
        if (name == "minute") time.minute = static_cast<int8_t>(value);
        if (name == "second") time.second = static_cast<int8_t>(value);
        t.SetDateTime(date, time);
    }
}

// Builds a message from TYPE and CODE, applies the items in the order given and prints its packed
// form. An item without "=" is skipped, and when a name is repeated the last value stays.
std::string Pack(std::istringstream& args) {
    long type = 0, code = 0;
    unsigned long sequence = 0;
    if (!(args >> type >> code >> sequence)) return "err bad-input";
    hl::Message* m = hl::NewMessage(static_cast<uint16_t>(type), static_cast<uint16_t>(code), 0);
    if (m == nullptr) return "err";
    m->SetSequence(static_cast<uint32_t>(sequence));
    std::string item;
    while (args >> item) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        SetField(*m, item.substr(0, eq), std::stol(item.substr(eq + 1)));
    }
    // The size is asked for after the fields are set, so that the buffer fits the message as it
    // will be packed. Pack reports only success or refusal here, and the whole buffer is printed.
    Bytes out(m->Size());
    m->Rewind();
    bool ok = m->Pack(out.data(), static_cast<uint32_t>(out.size())) != 0;
    // The bytes are in out by now, so the message can be released before the answer is built.
    hl::DeleteMessage(m);
    return ok ? "ok " + ToHex(out.data(), out.size()) : "err";
}

// Prints the common header values first, then the fields that belong to the type. As in SetField,
// the type code is what makes the casts valid. A type that matches no branch gets the header
// values only.
std::string Describe(hl::Message& m) {
    std::ostringstream out;
    out << "ok " << m.Name() << " type=" << m.Type() << " code=" << m.Code()
        << " length=" << m.Length() << " sequence=" << m.Sequence() << " size=" << m.Size();
    if (m.Type() == hl::kTypeAnswer) {
        out << " answer=" << static_cast<hl::Answer&>(m).AnswerValue();
    } else if (m.Type() == hl::kTypeResult) {
        hl::Result& r = static_cast<hl::Result&>(m);
        out << " result=" << r.ResultValue() << " requestCode=" << r.RequestCode()
            << " error=" << r.Error() << " detail=" << r.Detail();
    } else if (m.Type() == hl::kTypeTimeSetting) {
        QxDate date;
        QxTime time;
        static_cast<hl::TimeSetting&>(m).GetDateTime(&date, &time);
        // The casts to int make byte-sized parts print as numbers; an int8_t of 10 would otherwise
        // go out as a line feed and split the answer.
        out << " year=" << date.year << " month=" << int(date.month) << " day=" << int(date.day)
            << " hour=" << int(time.hour) << " minute=" << int(time.minute)
            << " second=" << int(time.second);
    } else if (m.Type() == hl::kTypeRequest || m.Type() == hl::kTypeResponse) {
        hl::FileInfo info = {};
        // Packing the parsed message again lets a test compare the result with the bytes it sent.
        // A refusal shows as wire=refused while the answer still begins with "ok", since the
        // parsing itself worked.
        Bytes wire(m.Size());
        m.Rewind();
        bool packed = m.Pack(wire.data(), static_cast<uint32_t>(wire.size())) != 0;
        out << " namesFile=" << m.GetFileInfo(info)
            << " wire=" << (packed ? ToHex(wire.data(), wire.size()) : "refused");
    }
    return out.str();
}

std::string Parse(std::istringstream& args) {
    std::string hex;
    Bytes in;
    if (!(args >> hex) || !FromHex(hex, in)) return "err bad-input";
    hl::Message* m = hl::ParseMessage(in.data(), static_cast<uint32_t>(in.size()));
    if (m == nullptr) return "err";
    // The text is a copy of everything needed, so the message can be deleted before it is
    // returned.
    std::string text = Describe(*m);
    hl::DeleteMessage(m);
    return text;
}

// Record bytes are staged here: room for any record with its variable data.
uint8_t gRecord[hl::kRecvBufferSize];

// Maps a payload kind to the library's receive buffer for it. Decode refuses kinds above 3 before
// it calls this, so there the default case stands for kind 3.
uint8_t* ReceiveBuffer(uint32_t kind) {
    switch (kind) {
        case 0:
            return hl::gRecvBufferDB;
        case 1:
            return hl::gRecvBufferFAccess;
        case 2:
            return hl::gRecvBufferFTrance;
        default:
            return hl::gRecvBufferUSER;
    }
}

// Stages the record in gRecord, hangs variable data on it, then encodes and packs a request
// payload. For "8=4142 16=43" the pool gets 41 42 43; the record gets length 2 at 8 with a
// reference to pool byte 0 at 12, and length 1 at 16 with a reference to pool byte 2 at 20.
std::string Encode(std::istringstream& args) {
    uint32_t kind = 0, version = 0, filePort = 0, ownAddress = 0;
    std::string hex;
    Bytes record;
    if (!(args >> kind >> version >> filePort >> ownAddress >> hex) || !FromHex(hex, record) ||
        record.size() > sizeof gRecord) {
        return "err bad-input";
    }
    // Decode and earlier commands use the same storage. Clearing it means that a short RECORDHEX
    // is followed by zeros and not by old bytes.
    std::fill(gRecord, gRecord + sizeof gRecord, 0);
    std::copy(record.begin(), record.end(), gRecord);
    // Next free byte of the pool. It starts at 0 for each command, so the data of an earlier
    // encode is overwritten.
    uint32_t used = 0;
    std::string item;
    while (args >> item) {
        size_t eq = item.find('=');
        Bytes data;
        if (eq == std::string::npos || !FromHex(item.substr(eq + 1), data)) return "err bad-input";
        uint32_t offset = static_cast<uint32_t>(std::stoul(item.substr(0, eq)));
        if (offset + 8 > sizeof gRecord || used + data.size() > hl::kVarPoolSize) {
            return "err bad-input";
        }
        std::copy(data.begin(), data.end(), hl::gVarPool + used);
        hl::StoreU16(gRecord + offset, static_cast<uint16_t>(data.size()));
        // A VarField holds its length in the first two bytes and a 32-bit reference, not a native
        // pointer, from byte 4. Decode turns such a reference back with ResolveVarRef.
        hl::StoreU32(gRecord + offset + 4, hl::MakeVarRef(hl::gVarPool + used));
        used += static_cast<uint32_t>(data.size());
    }
    hl::Payload* payload = hl::CreatePayload(hl::kMessageTypeRequest, kind);
    if (payload == nullptr) return "err no-payload";
    payload->SetEndpoint(hl::Endpoint{static_cast<uint16_t>(filePort), ownAddress});
    // Any version other than 1 is taken as version 2.
    int32_t ok = version == 1 ? payload->EncodeV1(gRecord) : payload->EncodeV2(gRecord);
    // The size is read after encoding, when the payload has its content. If encoding failed, Pack
    // is not tried and the encoder's code is kept; a refusal by Pack is answered as "err 0".
    Bytes out(payload->Size());
    payload->Rewind();
    if (ok == 1 && !payload->Pack(out.data(), static_cast<uint32_t>(out.size()))) ok = 0;
    hl::DestroyPayload(payload);
    if (ok != 1) return "err " + std::to_string(ok);
    return "ok " + ToHex(out.data(), out.size());
}

// Prints the payload's file information as four parts joined by commas. The texts are in hex, so a
// comma or space in a name cannot split the answer, and an empty text still shows as "-".
std::string FileInfoText(hl::Payload& payload) {
    hl::FileInfo info = {};
    if (payload.FileInfoLength() == 0 || payload.ReadFileInfo(&info) != 1) return "none";
    auto text = [](const char* p, uint32_t width) {
        return ToHex(reinterpret_cast<const uint8_t*>(p), hl::BoundedTextLength(p, width));
    };
    return std::to_string(info.port) + "," + text(info.directory, hl::kFileInfoTextWidth) + "," +
           text(info.fileName, hl::kFileInfoTextWidth) + "," +
           text(info.extra, hl::kFileInfoExtraWidth);
}

std::string Decode(std::istringstream& args) {
    uint32_t kind = 0, version = 0, size = 0;
    std::string hex;
    Bytes wire;
    if (!(args >> kind >> version >> size >> hex) || !FromHex(hex, wire) ||
        size > hl::kRecvBufferSize || kind > 3) {
        return "err bad-input";
    }
    hl::Payload* payload = hl::CreatePayload(hl::kMessageTypeResponse, kind);
    if (payload == nullptr) return "err no-payload";
    payload->Rewind();
    int32_t ok = payload->Unpack(wire.data(), static_cast<uint32_t>(wire.size()));
    uint8_t* record = version == 1 ? gRecord : ReceiveBuffer(kind);
    // The whole buffer is cleared before decoding, so bytes that the decoder leaves alone print as
    // zero and the answer does not depend on earlier commands.
    std::fill(record, record + hl::kRecvBufferSize, 0);
    if (ok == 1) {
        ok = version == 1 ? payload->DecodeV1(record)
                          : payload->DecodeV2(record, hl::kRecvBufferSize);
    }
    // Has to come before DestroyPayload, because the file information is read from the payload and
    // not from the record.
    std::string fileInfo = ok == 1 ? FileInfoText(*payload) : "";
    hl::DestroyPayload(payload);
    if (ok != 1) return "err " + std::to_string(ok);
    std::string vars;
    uint32_t offset = 0;
    while (args >> offset) {
        if (offset + 8 > size) return "err bad-input";
        const uint8_t* data =
            hl::ResolveVarRef(hl::LoadU32(record + offset + 4), hl::LoadU16(record + offset));
        vars += " " +
                (data == nullptr ? std::string("null") : ToHex(data, hl::LoadU16(record + offset)));
        // Zeroed only after the data has been read through it, and before the record is printed,
        // so that RECORDHEX does not vary with where the data lay. An OFFSET given twice finds
        // address 0 the second time.
        hl::StoreU32(record + offset + 4, 0);
    }
    return "ok " + ToHex(record, size) + " " + fileInfo + vars;
}

std::string Crc32(std::istringstream& args) {
    std::string hex;
    Bytes in;
    if (!(args >> hex) || !FromHex(hex, in)) return "err bad-input";
    uint8_t out[4];
    // The CRC is taken over all bytes in one step, starting from 0.
    hl::StoreU32(out, hl::Crc32Update(0, in.data(), static_cast<uint32_t>(in.size())));
    return "ok " + ToHex(out, sizeof out);
}

// Takes the first word off the line and leaves the rest in args for the command to read.
std::string Run(const std::string& line) {
    std::istringstream args(line);
    std::string command;
    args >> command;
    if (command == "compress") return Compress(args, false);
    if (command == "expand") return Compress(args, true);
    if (command == "pack") return Pack(args);
    if (command == "parse") return Parse(args);
    if (command == "encode") return Encode(args);
    if (command == "decode") return Decode(args);
    if (command == "crc32") return Crc32(args);
    return "err unknown-command";
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        // An empty line gets no answer, but a line of blanks reaches Run and is answered "err
        // unknown-command". This matters to a caller that counts answers.
        if (line.empty()) continue;
        // Flushed after each answer, since a caller on a pipe may wait for it before it sends the
        // next command.
        std::cout << Run(line) << '\n' << std::flush;
    }
    return 0;
}
