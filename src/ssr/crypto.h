#pragma once

// Thin wrappers over OpenSSL and libsodium: every primitive comes from them.
#include "bytes.h"

#include <array>
#include <memory>

namespace pelarin::ssr {

using Md5 = std::array<std::uint8_t, 16>;

// Loads OpenSSL's default and legacy providers (RC4 lives in the legacy one).
void initCrypto();
// True when OpenSSL can provide the cipher ("RC4", "AES-128-CFB", ...) here.
bool cipherAvailable(const char* name);

void randomBytes(std::uint8_t* out, std::size_t n);
Bytes randomBytes(std::size_t n);
std::uint32_t randomU32();

Md5 md5(View data);
Bytes sha1(View data);
enum class Hash { md5, sha1 };
Bytes digest(Hash hash, View data);
// Full-length HMAC; callers cut it to the bytes the protocol sends.
Bytes hmac(Hash hash, View key, View data);

// OpenSSL's EVP_BytesToKey with MD5, one round, no salt.
Bytes bytesToKey(View password, std::size_t keyLength);

// One 16-byte block through AES-128-CBC with a zero IV (the auth headers).
std::array<std::uint8_t, 16> aes128CbcZeroIv(View key, View block, bool encrypt);

std::string base64(View data);

// HKDF with SHA-1: the per-connection subkey of the AEAD ciphers.
Bytes hkdfSha1(View key, View salt, View info, std::size_t length);

// Equal contents, in time that does not depend on where they differ (MACs).
bool equalMac(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
inline bool equalMac(View a, View b)
{
    return a.size() == b.size() && equalMac(a.data(), b.data(), a.size());
}

// A keystream cipher applied in place; the same call both encrypts and decrypts
// for the stream modes, the direction matters only for CFB.
class StreamCipher {
public:
    virtual ~StreamCipher() = default;
    virtual void apply(std::uint8_t* data, std::size_t n) = 0;
};

// OpenSSL EVP cipher by name ("aes-256-cfb", "rc4", ...).
std::unique_ptr<StreamCipher> makeEvpCipher(const char* name, View key, View iv, bool encrypt);

enum class SodiumKind { salsa20, chacha20, chacha20ietf };
std::unique_ptr<StreamCipher> makeSodiumCipher(SodiumKind kind, View key, View iv);

// An authenticated cipher under one key, no associated data, 16-byte tags.
class Aead {
public:
    static constexpr std::size_t tagLength = 16;
    virtual ~Aead() = default;
    // out receives size + 16 bytes.
    virtual void seal(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t size,
                      std::uint8_t* out) = 0;
    // out receives size - 16 bytes; false when the tag does not match.
    virtual bool open(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t size,
                      std::uint8_t* out) = 0;
};

enum class AeadKind { aesGcm, chacha20Poly1305, xchacha20Poly1305 };
std::unique_ptr<Aead> makeAead(AeadKind kind, View key);

} // namespace pelarin::ssr
