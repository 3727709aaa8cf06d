#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "http/message.hpp"

namespace bmoor::http {

// A request body already in memory: for handlers driven without a socket.
class StringBodySource final : public BodySource {
public:
    explicit StringBodySource(std::string content) : content_(std::move(content)) {}

    boost::asio::awaitable<size_t> read(std::span<char> into) override {
        size_t count = std::min(into.size(), content_.size() - offset_);
        std::memcpy(into.data(), content_.data() + offset_, count);
        offset_ += count;
        co_return count;
    }
    bool finished() const override { return offset_ == content_.size(); }

private:
    std::string content_;
    size_t offset_ = 0;
};

}  // namespace bmoor::http
