#include "core/data_frame.hpp"

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

namespace core {

DataDelivery dataDelivery(std::uint8_t type) {
    if (type >= DATA_MSG_NEXT_FLAG) return DataDelivery::nextContent;
    if (type >= kDataDiscardedTypes) return DataDelivery::discard;
    return type == DATA_MSG_FILE_LIST ? DataDelivery::fileList : DataDelivery::engineWindow;
}

std::array<std::uint8_t, DataFrame::kHeaderSize> encodeDataFrameHeader(std::uint8_t type, std::uint32_t length) {
    assert(length <= DataFrame::kMaxPayload);
    std::array<std::uint8_t, DataFrame::kHeaderSize> header{DataFrame::kMagic0, DataFrame::kMagic1, type};
    storeLe24(header.data() + DataFrame::kLengthOffset, length);
    return header;
}

Bytes encodeDataFrame(std::uint8_t type, ByteView payload) {
    const auto header = encodeDataFrameHeader(type, static_cast<std::uint32_t>(payload.size()));
    Bytes frame(header.begin(), header.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

DataFrameParser::DataFrameParser(Handler handler) : handler_(std::move(handler)) {}

void DataFrameParser::reset() {
    state_ = State::hunt;
    type_ = 0;
    length_ = 0;
    position_ = 0;
    stored_ = false;
    Bytes().swap(payload_);
}

void DataFrameParser::feed(ByteView chunk) {
    std::size_t i = 0;
    while (i < chunk.size()) {
        if (state_ == State::payload) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(chunk.size() - i, length_ - position_));
            if (stored_) payload_.insert(payload_.end(), chunk.begin() + i, chunk.begin() + i + n);
            position_ += n;
            i += n;
            if (position_ == length_) {
                state_ = State::hunt;
                if (stored_) deliver();
            }
            continue;
        }
        const std::uint8_t b = chunk[i++];
        switch (state_) {
        case State::hunt:
            if (b == DataFrame::kMagic0) state_ = State::magic1;
            break;
        case State::magic1:
            if (b == DataFrame::kMagic1) state_ = State::type;
            break;
        case State::type:
            type_ = b;
            state_ = State::length0;
            break;
        case State::length0:
            length_ = b;
            state_ = State::length1;
            break;
        case State::length1:
            length_ |= static_cast<std::uint32_t>(b) << 8;
            state_ = State::length2;
            break;
        case State::length2:
            length_ |= static_cast<std::uint32_t>(b) << 16;
            startPayload();
            break;
        case State::payload:
            break;
        }
    }
}

void DataFrameParser::startPayload() {
    position_ = 0;
    Bytes().swap(payload_);
    if (length_ == 0) {
        state_ = State::hunt;
        deliver();
        return;
    }
    try {
        payload_.reserve(length_);
        stored_ = true;
    } catch (const std::bad_alloc&) {
        stored_ = false;
    }
    state_ = State::payload;
}

void DataFrameParser::deliver() {
    Bytes payload = std::move(payload_);
    payload_.clear();
    stored_ = false;
    handler_(type_, std::move(payload));
}

}  // namespace core
