/*
 * Tests for the pairing URL's layout, the PNG header and palette, and a round trip that decodes
 * the generated QR code with the zbarimg command-line tool. LocalIP is checked loosely because a
 * test machine may have no route.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <regex>

#include "qr/pairing.hpp"
#include "testing/service_process.hpp"
#include "testing/temp_dir.hpp"

namespace bmoor::qr {
namespace {

std::uint32_t bigEndian(const std::vector<unsigned char>& bytes, size_t at) {
    // Reads a 4-byte big-endian integer, the byte order PNG uses for chunk lengths and header
    // fields.
    return (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
}

std::string decodeWithZbar(const std::vector<unsigned char>& png) {
    bmoor::testing::TempDir folder;
    auto path = folder.path() / "code.png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    // --raw prints only the decoded text; trailing newlines are stripped below.
    std::string command = "zbarimg -q --raw '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    ::pclose(pipe);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(PairingURL, PutsTheFourValuesInOrder) {
    EXPECT_EQ(PairingURL("192.168.1.20", 47652, "abc", "def"),
              "brightmooring://connect?host=192.168.1.20&port=47652&token=abc&fingerprint=def");
    // An empty host is inserted unchanged.
    EXPECT_EQ(PairingURL("", 1, "t", "f"), "brightmooring://connect?host=&port=1&token=t&fingerprint=f");
}

TEST(PairingPNG, IsA256SquareTwoColourImageThatDecodesToTheURL) {
    std::string token(64, 'a'), fingerprint(64, 'f');
    auto png = PNG("10.0.0.2", 47652, token, fingerprint, 256);
    ASSERT_TRUE(png) << png.error().text;
    ASSERT_GT(png->size(), 60u);
    // Offsets follow the PNG layout: an 8-byte signature, then the IHDR length and type at 12,
    // width at 16, height at 20 and colour type at 25.
    EXPECT_EQ(std::string(png->begin() + 12, png->begin() + 16), "IHDR");
    EXPECT_EQ(bigEndian(*png, 16), 256u);
    EXPECT_EQ(bigEndian(*png, 20), 256u);
    EXPECT_EQ((*png)[25], 3);  // indexed colour
    EXPECT_EQ(std::string(png->begin() + 37, png->begin() + 41), "PLTE");
    // The PLTE chunk length at offset 33 is 6 bytes, three per palette entry.
    EXPECT_EQ(bigEndian(*png, 33), 6u);  // exactly two palette entries
    EXPECT_EQ(decodeWithZbar(*png), PairingURL("10.0.0.2", 47652, token, fingerprint));
}

TEST(LocalIP, IsADottedIPv4AddressOrAWrappedError) {
    auto address = LocalIP();
    // Without a route only the error's prefix is checked.
    if (!address) {
        EXPECT_TRUE(address.error().text.starts_with("detecting local IP: ")) << address.error().text;
        return;
    }
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, address->c_str(), &parsed), 1) << *address;
}

}  // namespace
}  // namespace bmoor::qr
