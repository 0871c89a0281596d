/*
 * Gives the protocol code its byte buffers, an owning vector and a borrowed span, with helpers
 * that append integers to a buffer or read them from a raw pointer in a fixed byte order. The
 * shifts work on values, so the host's own byte order plays no part. The readers take no length:
 * the caller must first check that enough bytes are there.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelarin::ssr {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// A peer's bytes that cannot be what the protocol promises: the connection ends.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting that this program cannot honour: refused at start.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Borrows the characters: the result is good only while the string's storage lives.
inline View view(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline Bytes bytes(std::string_view s)
{
    return {s.begin(), s.end()};
}

// v must not point into out, whose storage may move during the insert.
inline void append(Bytes& out, View v)
{
    out.insert(out.end(), v.begin(), v.end());
}

inline void putLe16(Bytes& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

inline void putLe32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(std::uint8_t(v >> (8 * i)));
    }
}

inline void putBe16(Bytes& out, std::uint16_t v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

inline std::uint16_t le16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

inline std::uint32_t le32(const std::uint8_t* p)
{
    // Each byte is widened first; shifted as an int, a p[3] of 0x80 or more would reach the sign
    // bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline std::uint64_t le64(const std::uint8_t* p)
{
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

inline std::uint16_t be16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

inline std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::string toHex(View v);
Bytes fromHex(std::string_view hex);

} // namespace pelarin::ssr
