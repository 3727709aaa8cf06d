/*
 * Produces what a phone needs to pair: the LAN address found by routing a UDP socket, a
 * query-string URL carrying host, port, token and certificate fingerprint, and that URL drawn as a
 * one-bit palette PNG through libqrencode and libpng. encodePNG scales the QR modules plus a quiet
 * zone to the requested pixel size by nearest-module sampling and collects the PNG bytes in
 * memory.
 */
#include "qr/pairing.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <png.h>
#include <qrencode.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace bmoor::qr {

namespace {

constexpr const char* pairingPrefix = "brightmooring://connect";
// Blank border on each side, counted in modules, not pixels.
constexpr int quietZone = 4;
// Connecting a UDP socket sends nothing; it only picks the route (a
// documentation-free, globally routed address: a public DNS resolver).
constexpr const char* routeProbeAddress = "8.8.8.8";

void appendToVector(png_structp png, png_bytep data, png_size_t length) {
    // png_get_io_ptr returns the vector registered with png_set_write_fn.
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

}  // namespace

Result<std::string> LocalIP() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("detecting local IP: " + systemError(errno).text);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    // Any nonzero port lets connect choose a route; no datagram is sent.
    remote.sin_port = htons(80);
    ::inet_pton(AF_INET, routeProbeAddress, &remote.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        int error = errno;
        ::close(fd);
        return fail("detecting local IP: " + systemError(error).text);
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // getsockname reports the local address the kernel picked for that route.
    int named = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(fd);
    // Covers both a failed getsockname and any non-IPv4 result.
    if (named != 0 || local.ss_family != AF_INET) return fail("unexpected address type");
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    return std::string(text);
}

std::string PairingURL(const std::string& host, std::int64_t port, const std::string& token,
                       const std::string& fingerprint) {
    // Values are inserted as given, without URL escaping.
    return std::string(pairingPrefix) + "?host=" + host + "&port=" + std::to_string(port) + "&token=" + token +
           "&fingerprint=" + fingerprint;
}

Result<std::vector<unsigned char>> encodePNG(const std::string& text, int size) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!code) return fail("qr: " + systemError(errno).text);
    if (size <= 0) return fail("qr: image size must be positive");
    const int modules = code->width + 2 * quietZone;

    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to here; both structs are freed and the partial output
    // is dropped.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail("qr: writing the PNG failed");
    }
    png_set_write_fn(png, &out, appendToVector, nullptr);
    // Bit depth 1 with a palette: each pixel is one bit indexing the two colours below.
    png_set_IHDR(png, info, size, size, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{255, 255, 255}, {0, 0, 0}};  // index 0 light, 1 dark
    png_set_PLTE(png, info, palette, 2);
    png_write_info(png, info);

    // One bit per pixel, rounded up to whole bytes: size 256 gives 32 bytes per row.
    std::vector<png_byte> row((size + 7) / 8);
    for (int y = 0; y < size; ++y) {
        std::fill(row.begin(), row.end(), 0);
        // Integer scaling maps pixels to modules: for a 25-module code, modules is 33, so at size
        // 256 pixel row 40 gives 40*33/256 = 5, minus 4 = module row 1.
        int moduleY = y * modules / size - quietZone;
        for (int x = 0; x < size; ++x) {
            int moduleX = x * modules / size - quietZone;
            // Quiet-zone pixels stay 0, the light palette entry.
            bool inside = moduleX >= 0 && moduleY >= 0 && moduleX < code->width && moduleY < code->width;
            // Bit 0 of a libqrencode module byte marks a dark module; pixels pack from the most
            // significant bit, so x = 9 sets 0x40 in byte 1.
            if (inside && (code->data[moduleY * code->width + moduleX] & 1)) row[x / 8] |= 0x80 >> (x % 8);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Result<std::vector<unsigned char>> PNG(const std::string& host, std::int64_t port, const std::string& token,
                                      const std::string& fingerprint, int size) {
    return encodePNG(PairingURL(host, port, token, fingerprint), size);
}

}  // namespace bmoor::qr
