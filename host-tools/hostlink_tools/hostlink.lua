-- Wireshark and tshark dissector for HostLink: the message connections to the
-- host (TCP port 5000) and the terminal's file service (TCP port 5001).
--
--   tshark -X lua_script:$(hostlink dissector) -r capture.pcap
--   tshark -X lua_script:$(hostlink dissector) -o hostlink.tcp.port:5800 \
--       -o hostlink.tcp.file_port:5801 -r capture.pcap
--   (or copy this file into Wireshark's personal Lua plugins folder; the ports
--   are under Preferences > Protocols > HostLink)
--
-- Every message: 12-byte header (type u16, code u16, length u32, sequence u32,
-- little-endian), then the body its type has. Request and Response carry a
-- payload: body length u32, file-info length u32, the compressed body and the
-- file-info section. The body is expanded here and its fields shown by name.
-- A file transfer: the host's command ("HLFX", op, 0, path length u16, path;
-- PUT: size u64, bytes, CRC-32; ABORT: status i32) and the terminal's answer
-- (status i32; a GET answered 0: size u64, bytes, CRC-32).
-- Field names are those of `hostlink decode --json`'s keys: hostlink.sequence,
-- hostlink.requestCode, hostlink.file_info.fileName, body fields as
-- hostlink.fields.NAME (list entries hostlink.fields.LIST.NAME), transfers as
-- hostlink.operation, hostlink.path, hostlink.size, hostlink.crc_ok, hostlink.status.
-- PDUs cut across TCP segments are reassembled; several in one segment are all
-- shown, and the Info column names each one's type, code, sequence and result.

local hostlink = Proto("hostlink", "HostLink")

local TYPES = {
    [1] = "Request", [2] = "Response", [3] = "Result", [4] = "Cancel", [5] = "Query",
    [6] = "Answer", [7] = "Timeout", [8] = "Retransmit", [9] = "TimeSetting",
    [32767] = "Test",
}
local KINDS = { [0] = "DB", [1] = "FILE_ACCESS", [2] = "FILE_TRANSFER", [3] = "USER" }
local OPERATIONS = { [1] = "PUT", [2] = "GET", [3] = "ABORT" }

hostlink.prefs["tcp.port"] = Pref.uint("Host port", 5000,
    "TCP port the host listens on for the terminals' message connections")
hostlink.prefs["tcp.file_port"] = Pref.uint("File port", 5001,
    "TCP port of the terminals' file service, which the host connects to")

local f = hostlink.fields
f.type = ProtoField.uint16("hostlink.type", "Type", base.DEC, TYPES)
f.code = ProtoField.uint16("hostlink.code", "Code", base.DEC)
f.length = ProtoField.uint32("hostlink.length", "Length", base.DEC)
f.sequence = ProtoField.uint32("hostlink.sequence", "Sequence", base.DEC)
f.answer = ProtoField.int32("hostlink.answer", "Answer", base.DEC)
f.result = ProtoField.int32("hostlink.result", "Result", base.DEC)
f.requestCode = ProtoField.uint32("hostlink.requestCode", "Request code", base.DEC)
f.error = ProtoField.int32("hostlink.error", "Error", base.DEC)
f.detail = ProtoField.int32("hostlink.detail", "Detail", base.DEC)
f.clock = ProtoField.string("hostlink.clock", "Clock")
f.kind = ProtoField.uint8("hostlink.kind", "Kind", base.DEC, KINDS)
f.version = ProtoField.uint8("hostlink.version", "Record version", base.DEC)
f.record = ProtoField.string("hostlink.record", "Record")
f.body_length = ProtoField.uint32("hostlink.body_length", "Body section length", base.DEC)
f.file_info_length = ProtoField.uint32("hostlink.file_info_length", "File-info section length",
    base.DEC)
f.body = ProtoField.bytes("hostlink.body", "Compressed body")
f.body_expanded_length = ProtoField.uint32("hostlink.body_expanded_length",
    "Expanded body length", base.DEC)
f.fi_port = ProtoField.uint16("hostlink.file_info.port", "File port", base.DEC)
f.fi_directory = ProtoField.string("hostlink.file_info.directory", "Directory")
f.fi_file_name = ProtoField.string("hostlink.file_info.fileName", "File name")
f.fi_extra = ProtoField.string("hostlink.file_info.extra", "Extra")
-- The file service.
f.operation = ProtoField.uint8("hostlink.operation", "Operation", base.DEC, OPERATIONS)
f.path = ProtoField.string("hostlink.path", "Path")
f.size = ProtoField.uint64("hostlink.size", "Size", base.DEC)
f.crc = ProtoField.uint32("hostlink.crc", "CRC-32", base.HEX)
f.crc_ok = ProtoField.bool("hostlink.crc_ok", "CRC-32 matches the bytes")
f.status = ProtoField.int32("hostlink.status", "Status", base.DEC)
f.abort_status = ProtoField.int32("hostlink.abort_status", "Abort status", base.DEC)

-- Body field tables in wire order, as the records have them. Kinds of field:
-- text/bytes (fixed width), u8 u16 i32, var (any length), zero (one zero byte),
-- list (a count byte, then that many entries).
local function F(name, kind, width, repeat_count, entry)
    return { name = name, kind = kind, width = width or 0, rep = repeat_count or 1,
             entry = entry }
end
local ENTRY1 = { F("text", "text", 127), F("wordValue", "u16"), F("byteValue", "u8") }
local ENTRY2 = { F("text", "var"), F("wordValue", "u16"), F("byteValue", "u8") }
local TRAILER1 = F("trailer", "text", 127, 3)
local TRAILER2 = F("trailer", "var", 0, 3)
local FT_RES = { F("value1", "i32"), F("word1", "u16"), F("byte1", "u8"), F("byte2", "u8"),
                 F("byte3", "u8"), F("byte4", "u8"), F("byte5", "u8") }
local function with(list, last)
    local out = {}
    for _, x in ipairs(list) do out[#out + 1] = x end
    out[#out + 1] = last
    return out
end

-- RECORDS[kind][version][1 request | 2 response] = { name, fields }
local RECORDS = {
    [0] = {
        { { "gReqDB", { F("text1", "text", 127), F("text2", "text", 127), F("varText", "zero"),
                        F("listA", "list", 0, 1, ENTRY1), F("listB", "list", 0, 1, ENTRY1),
                        F("downloadTag", "text", 16), TRAILER1 } },
          { "gResDB", { F("value1", "i32"), F("list", "list", 0, 1, ENTRY1), TRAILER1 } } },
        { { "gReqDB2", { F("text1", "text", 127), F("text2", "text", 127), F("varText", "var"),
                         F("listA", "list", 0, 1, ENTRY2), F("listB", "list", 0, 1, ENTRY2),
                         F("downloadTag", "text", 36), TRAILER2 } },
          { "gResDB2", { F("value1", "i32"), F("list", "list", 0, 1, ENTRY2), TRAILER2 } } },
    },
    [1] = {
        { { "gReqFAccess", { F("text1", "text", 127), F("text2", "text", 127), F("byte1", "u8"),
                             F("value1", "i32"), F("byte2", "u8"), F("data", "bytes", 126),
                             TRAILER1 } },
          { "gResFAccess", { F("value1", "i32"), F("value2", "i32"), F("byte1", "u8"),
                             F("data", "bytes", 126), TRAILER1 } } },
        { { "gReqFAccess2", { F("text1", "text", 127), F("text2", "text", 127), F("byte1", "u8"),
                              F("value1", "i32"), F("word1", "u16"), F("data", "var"),
                              TRAILER2 } },
          { "gResFAccess2", { F("value1", "i32"), F("value2", "i32"), F("word1", "u16"),
                              F("data", "var"), TRAILER2 } } },
    },
    [2] = {
        { { "gReqFTrance", { F("directory", "text", 127), F("fileName", "text", 127),
                             F("fileExtra", "text", 16), TRAILER1 } },
          { "gResFTrance", with(FT_RES, TRAILER1) } },
        { { "gReqFTrance2", { F("directory", "text", 127), F("fileName", "text", 127),
                              F("fileExtra", "text", 36), TRAILER2 } },
          { "gResFTrance2", with(FT_RES, TRAILER2) } },
    },
    [3] = {
        { { "gReqUSER", { F("value1", "i32"), F("fileFlag", "u8"), F("directory", "text", 127),
                          F("fileName", "text", 127), F("fileExtra", "text", 16), TRAILER1 } },
          { "gResUSER", { F("value1", "i32"), F("value2", "i32"), F("fileFlag", "u8"),
                          F("directory", "text", 127), F("fileName", "text", 127),
                          F("fileExtra", "text", 16), TRAILER1 } } },
        { { "gReqUSER2", { F("value1", "i32"), F("fileFlag", "u8"), F("directory", "text", 127),
                           F("fileName", "text", 127), F("fileExtra", "text", 36), TRAILER2 } },
          { "gResUSER2", { F("value1", "i32"), F("value2", "i32"), F("fileFlag", "u8"),
                           F("directory", "text", 127), F("fileName", "text", 127),
                           F("fileExtra", "text", 36), TRAILER2 } } },
    },
}

-- One ProtoField per body field name: hostlink.fields.NAME (list entries:
-- hostlink.fields.LIST.NAME), the paths of decode --json's "fields".
local INT_WIDTH = { u8 = 1, u16 = 2, i32 = 4 }
local body_fields = {}
local function body_field(prefix, desc)
    local key = prefix .. desc.name
    if body_fields[key] then return end
    local abbrev = "hostlink.fields." .. key
    if desc.kind == "i32" then
        body_fields[key] = ProtoField.int32(abbrev, desc.name, base.DEC)
    elseif desc.kind == "u16" then
        body_fields[key] = ProtoField.uint16(abbrev, desc.name, base.DEC)
    elseif desc.kind == "u8" or desc.kind == "list" then
        body_fields[key] = ProtoField.uint8(abbrev, desc.name, base.DEC)
    elseif desc.kind == "text" then
        body_fields[key] = ProtoField.string(abbrev, desc.name)
    else
        body_fields[key] = ProtoField.bytes(abbrev, desc.name)
    end
    f["body_" .. key] = body_fields[key]
end
for _, kinds in pairs(RECORDS) do
    for _, versions in ipairs(kinds) do
        for _, record in ipairs(versions) do
            for _, desc in ipairs(record[2]) do
                if desc.kind ~= "zero" then body_field("", desc) end
                if desc.entry then
                    for _, e in ipairs(desc.entry) do body_field(desc.name .. ".", e) end
                end
            end
        end
    end
end

local function kind_of(code)
    if code >= 1 and code <= 11 then return 0 end
    if code == 20 or code == 21 then return 1 end
    if code == 30 or code == 31 then return 2 end
    if code == 40 then return 3 end
    return nil
end

-- ---- body expansion ---------------------------------------------------------------

local RUNS = { { 0, 0x00, 1 }, { 1, 0x30, 10 }, { 11, 0x41, 21 }, { 32, 0x20, 1 },
               { 33, 0x56, 5 }, { 38, 0x61, 10 }, { 48, 0x01, 10 }, { 58, 0x3A, 7 },
               { 65, 0x0B, 21 }, { 86, 0x21, 5 }, { 91, 0x5B, 6 }, { 97, 0x26, 10 },
               { 107, 0x6B, 21 }, { 128, 0xF0, 16 }, { 144, 0xE0, 16 }, { 160, 0xD0, 16 },
               { 176, 0xC0, 16 }, { 192, 0xB0, 16 }, { 208, 0xA0, 16 }, { 224, 0x90, 16 },
               { 240, 0x80, 16 } }
local RANK = {}   -- rank -> byte (the table is its own inverse)
for _, run in ipairs(RUNS) do
    for i = 0, run[3] - 1 do
        RANK[run[1] + i] = run[2] + i
        RANK[run[2] + i] = run[1] + i
    end
end

-- The expanded body as a ByteArray, or nil and the reason.
local function expand(form)
    local size = form:len()
    if size < 5 then return nil, "compressed form shorter than 5 bytes" end
    local n = 0
    for i = 1, 4 do n = n * 128 + form:get_index(i) % 128 end
    if n > 33792 then return nil, "stated length " .. n .. " exceeds 33792" end
    local method = form:get_index(0)
    local out = ByteArray.new()
    out:set_size(n)
    if method == 0x3F then
        if size < n + 5 then return nil, "stored form shorter than its length" end
        for i = 0, n - 1 do out:set_index(i, RANK[form:get_index(5 + i)]) end
        return out
    end
    if method ~= 0x7F then return nil, string.format("unknown method byte 0x%02X", method) end
    local bits = (size - 5) * 8
    local pos = 0
    local function bit(p)
        local byte = form:get_index(5 + math.floor(p / 8))
        return math.floor(byte / 2 ^ (7 - p % 8)) % 2
    end
    for i = 0, n - 1 do
        local k = 0
        while pos + k < bits and bit(pos + k) == 0 do k = k + 1 end
        if k > 6 or pos + k >= bits then return nil, "bad bit stream at bit " .. pos end
        local width = (k == 0) and 2 or (k + 2)
        local start = (k == 0) and (pos + 1) or (pos + k)
        if start + width > bits then return nil, "bit stream ends inside a code" end
        local rank = 0
        for b = 0, width - 1 do rank = rank * 2 + bit(start + b) end
        out:set_index(i, RANK[rank])
        pos = start + width
    end
    return out
end

-- ---- fields of the expanded body ----------------------------------------------------

-- Whether a body has exactly the fixed widths of a record (the two versions differ there).
local function matches(tvb, descs, at)
    local size = tvb:len()
    for _, desc in ipairs(descs) do
        if desc.kind == "list" then
            if at + 4 > size or tvb(at, 4):le_uint() ~= 1 or at + 5 > size then return nil end
            local count = tvb(at + 4, 1):uint()
            if count > 36 then return nil end
            at = at + 5
            for _ = 1, count do
                at = matches(tvb, desc.entry, at)
                if not at then return nil end
            end
        else
            for _ = 1, desc.rep do
                if at + 4 > size then return nil end
                local length = tvb(at, 4):le_uint()
                if at + 4 + length > size then return nil end
                local want = INT_WIDTH[desc.kind] or (desc.kind == "zero" and 1) or desc.width
                if desc.kind ~= "var" and length ~= want then return nil end
                at = at + 4 + length
            end
        end
    end
    return at
end

local function add_fields(tree, tvb, descs, at, prefix)
    for _, desc in ipairs(descs) do
        local length = tvb(at, 4):le_uint()
        local range = tvb(at + 4, length)
        if desc.kind == "zero" then
            at = at + 4 + length
        elseif desc.kind == "list" then
            local count = tvb(at + 4, 1):uint()
            local list = tree:add(body_fields[prefix .. desc.name], tvb(at + 4, 1), count)
            at = at + 5
            for i = 1, count do
                local start = at
                local entry = list:add(hostlink, tvb(at, 0), "Entry " .. (i - 1))
                at = add_fields(entry, tvb, desc.entry, at, desc.name .. ".")
                entry:set_len(at - start)
            end
        else
            for _ = 1, desc.rep do
                length = tvb(at, 4):le_uint()
                local field = body_fields[prefix .. desc.name]
                if length == 0 then
                    if desc.kind == "text" then
                        tree:add(field, tvb(at, 4), "")
                    else
                        tree:add(field, tvb(at + 4, 0))
                    end
                elseif desc.kind == "text" then
                    tree:add(field, tvb(at + 4, length), tvb(at + 4, length):stringz())
                elseif INT_WIDTH[desc.kind] then
                    tree:add_le(field, tvb(at + 4, INT_WIDTH[desc.kind]))
                else
                    tree:add(field, tvb(at + 4, length))
                end
                at = at + 4 + length
            end
        end
    end
    return at
end

local function add_file_info(tree, tvb)
    -- port (2 bytes), then directory, file name and extra, each with its zero byte.
    local fields = { f.fi_port, f.fi_directory, f.fi_file_name, f.fi_extra }
    local at = 0
    local info = tree:add(hostlink, tvb(), "File-info section")
    for i, field in ipairs(fields) do
        if at + 4 > tvb:len() then return end
        local length = tvb(at, 4):le_uint()
        if at + 4 + length > tvb:len() then return end
        if i == 1 then
            info:add_le(field, tvb(at + 4, math.min(length, 2)))
        elseif length == 0 then
            info:add(field, tvb(at, 4), "")
        else
            info:add(field, tvb(at + 4, length), tvb(at + 4, length):stringz())
        end
        at = at + 4 + length
    end
end

-- Adds the payload's fields; returns the kind and record version for the Info column.
local function add_payload(tree, tvb, at, size, message_type, code)
    if size <= 12 then return "" end
    local body_length = tvb(at, 4):le_uint()
    local info_length = tvb(at + 4, 4):le_uint()
    tree:add_le(f.body_length, tvb(at, 4))
    tree:add_le(f.file_info_length, tvb(at + 4, 4))
    if 8 + body_length + info_length ~= size - 12 then
        tree:add_expert_info(PI_MALFORMED, PI_ERROR, "section lengths disagree with the length")
        return ""
    end
    local kind = kind_of(code)
    if kind then tree:add(f.kind, kind) end
    local body = tvb(at + 8, body_length)
    tree:add(f.body, body)
    if info_length > 0 then add_file_info(tree, tvb(at + 8 + body_length, info_length):tvb()) end
    if kind == nil or body_length == 0 then return "" end
    local shown = " " .. KINDS[kind]
    local expanded, why = expand(body:bytes())
    if expanded == nil then
        tree:add_expert_info(PI_MALFORMED, PI_ERROR, "body does not expand: " .. why)
        return shown
    end
    local etvb = expanded:tvb("Expanded body")
    tree:add(f.body_expanded_length, expanded:len())
    local direction = (message_type == 1) and 1 or 2
    for version = 1, 2 do
        local record = RECORDS[kind][version][direction]
        if matches(etvb, record[2], 0) == etvb:len() then
            tree:add(f.version, version)
            tree:add(f.record, record[1])
            add_fields(tree, etvb, record[2], 0, "")
            return shown .. " v" .. version
        end
    end
    tree:add_expert_info(PI_MALFORMED, PI_WARN, "body fits neither record version")
    return shown
end

-- ---- messages ----------------------------------------------------------------------

-- Bytes of the message that starts with this header, as the terminal reads it.
local function message_size(message_type, length)
    if message_type == 1 or message_type == 2 then
        if length == 0 then return 12 end
        if length < 12 or length > 12 + 8 + 33792 then return 12 end
        return length
    elseif message_type == 3 then
        return (length == 28) and 28 or 12
    elseif message_type == 6 then
        return (length >= 12 and length <= 16) and length or 12
    elseif message_type == 9 then
        return 20
    elseif message_type == 32767 then
        return 12 + 20000
    end
    return 12
end

-- Dissects one message; returns its line for the Info column.
local function dissect_message(tvb, tree, at, size)
    local message_type = tvb(at, 2):le_uint()
    local code = tvb(at + 2, 2):le_uint()
    local sequence = tvb(at + 8, 4):le_uint()
    local name = TYPES[message_type] or ("type " .. message_type)
    local item = tree:add(hostlink, tvb(at, size), "HostLink " .. name)
    item:add_le(f.type, tvb(at, 2))
    item:add_le(f.code, tvb(at + 2, 2))
    item:add_le(f.length, tvb(at + 4, 4))
    item:add_le(f.sequence, tvb(at + 8, 4))
    local info = string.format("%s code=%d seq=%d", name, code, sequence)
    local body = at + 12
    if message_type == 6 and size > 12 then
        if size == 16 then
            item:add_le(f.answer, tvb(body, 4))
            info = info .. " answer=" .. tvb(body, 4):le_int()
        end
    elseif message_type == 3 and size == 28 then
        item:add_le(f.result, tvb(body, 4))
        item:add_le(f.requestCode, tvb(body + 4, 4))
        item:add_le(f.error, tvb(body + 8, 4))
        item:add_le(f.detail, tvb(body + 12, 4))
        info = info .. string.format(" result=%d error=%d", tvb(body, 4):le_int(),
                                     tvb(body + 8, 4):le_int())
    elseif message_type == 3 then
        info = info .. " result=0"
    elseif message_type == 9 then
        item:add(f.clock, tvb(body, 8), string.format("%04d-%02d-%02d %02d:%02d:%02d",
            tvb(body, 2):le_uint(), tvb(body + 2, 1):uint(), tvb(body + 3, 1):uint(),
            tvb(body + 4, 1):uint(), tvb(body + 5, 1):uint(), tvb(body + 6, 1):uint()))
    elseif message_type == 1 or message_type == 2 then
        info = info .. add_payload(item, tvb, body, size, message_type, code)
    end
    return info
end

local infos = {}    -- lines of the PDUs of the segment being dissected

-- TCP fences the column between the PDUs it hands over: each adds its own line.
local function show_info(pinfo, line)
    infos[#infos + 1] = line
    pinfo.cols.protocol = "HostLink"
    pinfo.cols.info = (#infos > 1) and (", " .. line) or line
end

local function pdu_length(tvb, pinfo, at)
    return message_size(tvb(at, 2):le_uint(), tvb(at + 4, 4):le_uint())
end

local function dissect_pdu(tvb, pinfo, tree)
    show_info(pinfo, dissect_message(tvb, tree, 0, tvb:len()))
    return tvb:len()
end

-- ---- the file service ------------------------------------------------------------

local CRC_TABLE = {}
for i = 0, 255 do
    local c = i
    for _ = 1, 8 do
        c = (bit32.band(c, 1) == 1) and bit32.bxor(0xEDB88320, bit32.rshift(c, 1))
            or bit32.rshift(c, 1)
    end
    CRC_TABLE[i] = c
end

local function crc32(tvb)
    local c = 0xFFFFFFFF
    local bytes = tvb:raw()
    for i = 1, #bytes do
        c = bit32.bxor(CRC_TABLE[bit32.band(bit32.bxor(c, bytes:byte(i)), 0xFF)],
                       bit32.rshift(c, 8))
    end
    return bit32.bxor(c, 0xFFFFFFFF)
end

local tcp_stream = Field.new("tcp.stream")
local operations = {}    -- tcp.stream -> the operation of its host's command

local function u64(tvb)
    return tvb:le_uint64():tonumber()
end

-- Bytes of the host's command at `at`, nil while too few have come to tell.
local function command_length(tvb, at)
    local left = tvb:len() - at
    if left < 8 then return nil end
    local op, path = tvb(at + 4, 1):uint(), tvb(at + 6, 2):le_uint()
    if op == 1 then
        if left < 16 + path then return nil end
        return 16 + path + u64(tvb(at + 8 + path, 8)) + 4
    elseif op == 3 then
        return 8 + path + 4
    end
    return 8 + path
end

-- Bytes of the terminal's answer at `at` to a command of operation op, nil while unknown.
local function answer_length(tvb, at, op)
    local left = tvb:len() - at
    if left < 4 then return nil end
    if op ~= 2 or tvb(at, 4):le_int() ~= 0 then return 4 end
    if left < 12 then return nil end
    return 12 + u64(tvb(at + 4, 8)) + 4
end

-- The file's bytes and their CRC-32: fields, and " size=N crc=ok|BAD" for the Info column.
local function add_file_bytes(item, tvb, at, size)
    item:add_le(f.size, tvb(at, 8))
    local data = tvb(at + 8, size)
    item:add(data, string.format("File bytes (%d)", size))
    local stated = tvb(at + 8 + size, 4):le_uint()
    item:add_le(f.crc, tvb(at + 8 + size, 4))
    local ok = crc32(data) == stated
    item:add(f.crc_ok, tvb(at + 8 + size, 4), ok):set_generated()
    return string.format(" size=%d crc=%s", size, ok and "ok" or "BAD")
end

local function dissect_command(tvb, pinfo, tree, at, size)
    local item = tree:add(hostlink, tvb(at, size), "HostLink file transfer command")
    local op, path = tvb(at + 4, 1):uint(), tvb(at + 6, 2):le_uint()
    operations[tcp_stream().value] = op
    item:add(f.operation, tvb(at + 4, 1))
    local info = "FileTransfer " .. (OPERATIONS[op] or ("op " .. op))
    if path > 0 then
        item:add(f.path, tvb(at + 8, path))
        info = info .. " path=" .. tvb(at + 8, path):string()
    end
    if op == 1 then
        info = info .. add_file_bytes(item, tvb, at + 8 + path, size - 20 - path)
    elseif op == 3 then
        item:add_le(f.abort_status, tvb(at + 8 + path, 4))
        info = info .. " abort_status=" .. tvb(at + 8 + path, 4):le_int()
    end
    return info
end

local function dissect_answer(tvb, tree, at, size)
    local item = tree:add(hostlink, tvb(at, size), "HostLink file transfer answer")
    item:add_le(f.status, tvb(at, 4))
    local info = "FileTransfer status=" .. tvb(at, 4):le_int()
    if size > 4 then info = info .. add_file_bytes(item, tvb, at + 4, size - 16) end
    return info
end

-- Both directions of a file-service connection, PDU by PDU, reassembled by hand:
-- the length of an answer depends on the command that came before it.
local function dissect_file_service(tvb, pinfo, tree, to_terminal)
    local at = 0
    while at < tvb:len() do
        local size
        if to_terminal then
            if tvb:len() - at >= 4 and tvb(at, 4):string() ~= "HLFX" then
                tree:add_expert_info(PI_MALFORMED, PI_ERROR, "file transfer command without HLFX")
                return tvb:len()
            end
            size = command_length(tvb, at)
        else
            size = answer_length(tvb, at, operations[tcp_stream().value])
        end
        if size == nil or at + size > tvb:len() then
            pinfo.desegment_offset = at
            pinfo.desegment_len = size and (at + size - tvb:len()) or DESEGMENT_ONE_MORE_SEGMENT
            return tvb:len()
        end
        infos[#infos + 1] = to_terminal and dissect_command(tvb, pinfo, tree, at, size)
                                        or dissect_answer(tvb, tree, at, size)
        pinfo.cols.protocol = "HostLink"
        pinfo.cols.info = table.concat(infos, ", ")   -- no fences here: the whole line
        at = at + size
    end
    return at
end

-- ---- registration ------------------------------------------------------------------

function hostlink.dissector(tvb, pinfo, tree)
    infos = {}
    local file_port = hostlink.prefs["tcp.file_port"]
    if pinfo.dst_port == file_port then return dissect_file_service(tvb, pinfo, tree, true) end
    if pinfo.src_port == file_port then return dissect_file_service(tvb, pinfo, tree, false) end
    return dissect_tcp_pdus(tvb, tree, 12, pdu_length, dissect_pdu, true)
end

local registered = {}
local function register_ports()
    local ports = DissectorTable.get("tcp.port")
    for _, port in ipairs(registered) do ports:remove(port, hostlink) end
    registered = { hostlink.prefs["tcp.port"], hostlink.prefs["tcp.file_port"] }
    for _, port in ipairs(registered) do ports:add(port, hostlink) end
end

hostlink.prefs_changed = register_ports
register_ports()
