#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"

#include <string>
#include <vector>

// Runs of fixed-size records, as drivers and control frames carry them back to back.
namespace core {

// A non-empty whole number of records; anything else is an error naming the record.
template <class Record, class Parse>
Result<std::vector<Record>> parseRecordList(ByteView bytes, Parse parse_one, const char* name) {
    if (bytes.empty() || bytes.size() % Record::kSize != 0)
        return makeError(std::errc::message_size, std::string("parse ") + name + " list");
    std::vector<Record> records;
    records.reserve(bytes.size() / Record::kSize);
    for (std::size_t offset = 0; offset < bytes.size(); offset += Record::kSize)
        records.push_back(*parse_one(bytes.subspan(offset, Record::kSize)));
    return records;
}

template <class Record>
Bytes serializeRecordList(const std::vector<Record>& records) {
    Bytes out;
    out.reserve(records.size() * Record::kSize);
    for (const auto& record : records) {
        const auto one = serialize(record);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

}  // namespace core
