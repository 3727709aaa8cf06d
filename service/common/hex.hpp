#pragma once

#include <span>
#include <string>

namespace bmoor {

// Lower-case hexadecimal, two digits per byte, high half first.
inline std::string lowerHex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace bmoor
