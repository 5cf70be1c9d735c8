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
// "-" stands for no bytes. Numbers are decimal.
#include <stdint.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "payload/body_compression.h"
#include "platform/qx.h"
#include "protocol/control_messages.h"
#include "protocol/message_factory.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDefaultCapacity = 33792;

bool FromHex(const std::string& text, Bytes& out) {
    out.clear();
    if (text == "-") return true;
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        std::istringstream in(text.substr(i, 2));
        if (!(in >> std::hex >> value)) return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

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

std::string Compress(std::istringstream& args, bool expand) {
    std::string hex;
    uint32_t capacity = kDefaultCapacity;
    Bytes in;
    if (!(args >> hex) || !FromHex(hex, in)) return "err bad-input";
    args >> capacity;
    Bytes out(capacity + 1);
    int32_t n = expand ? hl::ExpandBody(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                        capacity)
                       : hl::CompressBody(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                          capacity);
    if (n < 0) return "err " + std::to_string(n);
    return "ok " + ToHex(out.data(), static_cast<size_t>(n));
}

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
    Bytes out(m->Size());
    m->Rewind();
    bool ok = m->Pack(out.data(), static_cast<uint32_t>(out.size())) != 0;
    hl::DeleteMessage(m);
    return ok ? "ok " + ToHex(out.data(), out.size()) : "err";
}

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
        out << " year=" << date.year << " month=" << int(date.month) << " day=" << int(date.day)
            << " hour=" << int(time.hour) << " minute=" << int(time.minute)
            << " second=" << int(time.second);
    }
    return out.str();
}

std::string Parse(std::istringstream& args) {
    std::string hex;
    Bytes in;
    if (!(args >> hex) || !FromHex(hex, in)) return "err bad-input";
    hl::Message* m = hl::ParseMessage(in.data(), static_cast<uint32_t>(in.size()));
    if (m == nullptr) return "err";
    std::string text = Describe(*m);
    hl::DeleteMessage(m);
    return text;
}

std::string Run(const std::string& line) {
    std::istringstream args(line);
    std::string command;
    args >> command;
    if (command == "compress") return Compress(args, false);
    if (command == "expand") return Compress(args, true);
    if (command == "pack") return Pack(args);
    if (command == "parse") return Parse(args);
    return "err unknown-command";
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::cout << Run(line) << '\n' << std::flush;
    }
    return 0;
}
