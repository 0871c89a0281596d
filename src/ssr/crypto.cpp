/*
 * Puts OpenSSL and libsodium behind the digests, key derivation, random bytes and ciphers used
 * elsewhere, with the hex helpers at the end. Callers get a StreamCipher or an Aead from a factory
 * and never touch either library. Library errors that are detected become exceptions, while a bad
 * AEAD tag is a false return. A stream cipher object carries its position from call to call, so it
 * serves one direction and must be fed in order. RC4 comes from OpenSSL's legacy provider, so
 * initCrypto has to run before it is used.
 */
#include "crypto.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <sodium.h>

namespace pelarin::ssr {

void initCrypto()
{
    static std::once_flag once;
    // Threads that arrive together wait here until the first one has finished the setup.
    std::call_once(once, [] {
        // Loading "legacy" alone would hide the default algorithms.
        static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
        static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        // std::atexit takes a plain function pointer, so the lambda cannot capture; it reaches the
        // providers because they are static.
        std::atexit([] {
            OSSL_PROVIDER_unload(legacy);
            OSSL_PROVIDER_unload(standard);
        });
        // A result of 1 only means that libsodium was already started, so just negative values
        // count as failure.
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium cannot start");
        }
    });
}

// A fetch succeeds only if a loaded provider has the cipher, so for RC4 this tells whether the
// legacy provider is there. Freeing null is allowed.
bool cipherAvailable(const char* name)
{
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_free(cipher);
    return cipher != nullptr;
}

void randomBytes(std::uint8_t* out, std::size_t n)
{
    if (n == 0) {
        return; // an empty vector's data() may be null, which libsodium must not see
    }
    randombytes_buf(out, n);
}

Bytes randomBytes(std::size_t n)
{
    Bytes out(n);
    randomBytes(out.data(), n);
    return out;
}

std::uint32_t randomU32()
{
    return randombytes_random();
}

namespace {
// SHA-1 is the fallback: a value added to Hash would get it too until it has a case here.
const EVP_MD* md(Hash hash)
{
    return hash == Hash::md5 ? EVP_md5() : EVP_sha1();
}
} // namespace

Bytes digest(Hash hash, View data)
{
    // Sized for the largest digest, then cut to what was written: 16 bytes for MD5, 20 for SHA-1.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (!EVP_Digest(data.data(), data.size(), out.data(), &n, md(hash), nullptr)) {
        throw std::runtime_error("digest failed");
    }
    out.resize(n);
    return out;
}

Md5 md5(View data)
{
    const Bytes d = digest(Hash::md5, data);
    Md5 out;
    std::memcpy(out.data(), d.data(), out.size());
    return out;
}

Bytes sha1(View data)
{
    return digest(Hash::sha1, data);
}

Bytes hmac(Hash hash, View key, View data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    // An empty view may hold a null pointer; the dummy byte gives HMAC a real address to go with
    // the zero length.
    static const std::uint8_t empty = 0;
    if (!HMAC(md(hash), key.empty() ? &empty : key.data(), int(key.size()),
              data.empty() ? &empty : data.data(), data.size(), out.data(), &n)) {
        throw std::runtime_error("HMAC failed");
    }
    out.resize(n);
    return out;
}

// The scheme of OpenSSL's EVP_BytesToKey with MD5, one iteration and no salt: each round hashes
// the previous round followed by the password, and the rounds are joined. A 24-byte key is
// MD5(password) plus the first 8 bytes of the second round. Both ends must derive it alike, as the
// key itself is not sent.
Bytes bytesToKey(View password, std::size_t keyLength)
{
    Bytes out;
    Bytes round;
    while (out.size() < keyLength) {
        Bytes input = round;
        append(input, password);
        const Md5 d = md5(input);
        round.assign(d.begin(), d.end());
        append(out, round);
    }
    out.resize(keyLength);
    return out;
}

std::array<std::uint8_t, 16> aes128CbcZeroIv(View key, View block, bool encrypt)
{
    // With a zero IV and one block, CBC is the block cipher itself.
    std::array<std::uint8_t, 16> out{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    // The chain stops at the first failure, so the sizes are checked before key or block is read,
    // and the one free below serves both outcomes. Padding has to be off: when decrypting, OpenSSL
    // would otherwise hold the block back and n would be 0.
    const bool ok =
        key.size() == 16 && block.size() == 16 && ctx &&
        EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) && EVP_CipherUpdate(ctx, out.data(), &n, block.data(), 16) &&
        n == 16;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        throw std::runtime_error("AES block failed");
    }
    return out;
}

std::string base64(View data)
{
    // Four characters for every three bytes begun, plus one for the zero that EVP_EncodeBlock
    // writes at the end. 5 bytes make 8 characters in a buffer of 9, and the resize drops the
    // zero.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), int(data.size()));
    out.resize(std::size_t(n));
    return out;
}

Bytes hkdfSha1(View key, View salt, View info, std::size_t length)
{
    static const std::uint8_t empty = 0;
    // OpenSSL's parameter type wants a non-const pointer even for input, hence the cast. The views
    // must outlive the derive call, since the parameters only point at them.
    const auto octets = [](const char* name, View v) {
        return OSSL_PARAM_construct_octet_string(
            name, const_cast<std::uint8_t*>(v.empty() ? &empty : v.data()), v.size());
    };
    // A writable array because the parameter takes a char*; the length 0 passed with it makes
    // OpenSSL measure the string.
    char digestName[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        octets(OSSL_KDF_PARAM_KEY, key),
        octets(OSSL_KDF_PARAM_SALT, salt),
        octets(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    // Both frees below accept null, so a failed fetch runs through to the same check as a failed
    // derivation.
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    Bytes out(length);
    const bool ok = ctx && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    if (!ok) {
        throw std::runtime_error("HKDF failed");
    }
    return out;
}

// The time taken does not depend on where the first difference lies, so it does not show how much
// of a MAC matched.
bool equalMac(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    return CRYPTO_memcmp(a, b, n) == 0;
}

namespace {

// An OpenSSL cipher and its context, freed together, also when the
// constructor of their owner throws.
struct EvpHandles {
    // Either handle may be null after this; the owner has to test both before use.
    explicit EvpHandles(const char* name)
        : cipher(EVP_CIPHER_fetch(nullptr, name, nullptr))
        , ctx(EVP_CIPHER_CTX_new())
    {
    }
    ~EvpHandles()
    {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    // A copy would free the same handles twice.
    EvpHandles(const EvpHandles&) = delete;
    EvpHandles& operator=(const EvpHandles&) = delete;

    EVP_CIPHER* cipher;
    EVP_CIPHER_CTX* ctx;
};

class EvpCipher final : public StreamCipher {
public:
    EvpCipher(const char* name, View key, View iv, bool encrypt)
        : m_evp(name)
    {
        // The order matters: the cipher is set first, then the key length, and only then the key,
        // because the context must know how many bytes to read. RC4 takes keys of varying length;
        // for AES a length that does not fit the cipher fails here. The -1 keeps the direction
        // chosen in the first call.
        if (!m_evp.cipher || !m_evp.ctx ||
            !EVP_CipherInit_ex2(m_evp.ctx, m_evp.cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) ||
            !EVP_CIPHER_CTX_set_key_length(m_evp.ctx, int(key.size())) ||
            !EVP_CipherInit_ex2(m_evp.ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1,
                                nullptr)) {
            throw ConfigError(std::string("OpenSSL cannot provide the cipher ") + name);
        }
    }

    void apply(std::uint8_t* data, std::size_t n) override
    {
        // EVP takes int lengths.
        while (n > 0) {
            const int chunk = int(std::min<std::size_t>(n, 1 << 30));
            int out = 0;
            // Working in place relies on a stream mode giving back as many bytes as it takes; any
            // other count is treated as a failure.
            if (!EVP_CipherUpdate(m_evp.ctx, data, &out, data, chunk) || out != chunk) {
                throw std::runtime_error("cipher update failed");
            }
            data += chunk;
            n -= std::size_t(chunk);
        }
    }

private:
    EvpHandles m_evp;
};

// libsodium's stream functions start at a block boundary; the byte counter
// lets a call begin inside a block.
class SodiumCipher final : public StreamCipher {
public:
    // libsodium gets bare pointers without lengths, so the sizes must be right already: a 32-byte
    // key, and an IV of 12 bytes for chacha20ietf or 8 for the other two, as in the method table.
    SodiumCipher(SodiumKind kind, View key, View iv)
        : m_kind(kind)
        , m_key(key.begin(), key.end())
        , m_iv(iv.begin(), iv.end())
    {
    }

    void apply(std::uint8_t* data, std::size_t n) override
    {
        // After 100 bytes the offset is 36. A call with 50 more then takes 28 from the rest of
        // block 1 and 22 from block 2.
        const std::size_t offset = m_counter % 64;
        if (offset != 0) {
            // The data is laid at its own offset in a zeroed block, so the keystream bytes line up
            // with it; the other bytes of the result are discarded.
            std::uint8_t block[64] = {};
            const std::size_t head = std::min(n, 64 - offset);
            std::memcpy(block + offset, data, head);
            xorIc(block, block, 64, m_counter / 64);
            std::memcpy(data, block + offset, head);
            data += head;
            n -= head;
            m_counter += head;
        }
        // If anything is left, the counter now stands on a block boundary, so the division is
        // exact.
        if (n > 0) {
            xorIc(data, data, n, m_counter / 64);
            m_counter += n;
        }
    }

private:
    void xorIc(std::uint8_t* out, const std::uint8_t* in, std::size_t n, std::uint64_t block)
    {
        switch (m_kind) {
        case SodiumKind::salsa20:
            crypto_stream_salsa20_xor_ic(out, in, n, m_iv.data(), block, m_key.data());
            break;
        case SodiumKind::chacha20:
            crypto_stream_chacha20_xor_ic(out, in, n, m_iv.data(), block, m_key.data());
            break;
        case SodiumKind::chacha20ietf:
            // This variant counts blocks in 32 bits: 2^32 blocks of 64 bytes are 256 GiB under one
            // key and IV.
            crypto_stream_chacha20_ietf_xor_ic(out, in, n, m_iv.data(), std::uint32_t(block), m_key.data());
            break;
        }
    }

    SodiumKind m_kind;
    Bytes m_key;
    Bytes m_iv;
    std::uint64_t m_counter = 0;
};

class GcmAead final : public Aead {
public:
    explicit GcmAead(View key)
        : m_evp(nameFor(key).c_str())
    {
        // Only the key is set here. The nonce comes with each seal or open, which therefore need
        // not set up the key again.
        if (!m_evp.cipher || !m_evp.ctx ||
            !EVP_CipherInit_ex2(m_evp.ctx, m_evp.cipher, key.data(), nullptr, 1, nullptr)) {
            throw ConfigError("OpenSSL cannot provide the cipher " + nameFor(key));
        }
    }

    // out needs room for size + tagLength bytes, as the tag goes straight after the ciphertext.
    void seal(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t size, std::uint8_t* out) override
    {
        int n = 0;
        int last = 0;
        // Null cipher and key keep those of the constructor; the direction is given again because
        // the previous call may have been open.
        if (!EVP_CipherInit_ex2(m_evp.ctx, nullptr, nullptr, nonce, 1, nullptr) ||
            !EVP_CipherUpdate(m_evp.ctx, out, &n, in, int(size)) ||
            !EVP_CipherFinal_ex(m_evp.ctx, out + n, &last) ||
            !EVP_CIPHER_CTX_ctrl(m_evp.ctx, EVP_CTRL_GCM_GET_TAG, int(tagLength), out + size)) {
            throw std::runtime_error("AES-GCM seal failed");
        }
    }

    bool open(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t size, std::uint8_t* out) override
    {
        // size includes the tag and must not be less than it, or the subtraction wraps;
        // AeadChunks::open waits for that many bytes before it calls.
        const std::size_t length = size - tagLength;
        int n = 0;
        int last = 0;
        // The expected tag has to be set before the final call, which does the comparison.
        if (!EVP_CipherInit_ex2(m_evp.ctx, nullptr, nullptr, nonce, 0, nullptr) ||
            !EVP_CipherUpdate(m_evp.ctx, out, &n, in, int(length)) ||
            !EVP_CIPHER_CTX_ctrl(m_evp.ctx, EVP_CTRL_GCM_SET_TAG, int(tagLength),
                                 const_cast<std::uint8_t*>(in + length))) {
            throw std::runtime_error("AES-GCM open failed");
        }
        // By now the plaintext is already in out. On false the caller must discard it, as
        // AeadChunks::open does by shrinking its buffer and throwing.
        return EVP_CipherFinal_ex(m_evp.ctx, out + n, &last) == 1;
    }

private:
    // 16 key bytes give AES-128-GCM. For a size that has no such cipher the fetch returns null and
    // the constructor throws.
    static std::string nameFor(View key) { return "AES-" + std::to_string(key.size() * 8) + "-GCM"; }
    EvpHandles m_evp;
};

// The extended form takes a 24-byte nonce, the other one 12 bytes. Both read 32 key bytes without
// being told the length, so the key must have that size.
class SodiumAead final : public Aead {
public:
    SodiumAead(bool extended, View key)
        : m_extended(extended)
        , m_key(key.begin(), key.end())
    {
    }

    void seal(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t size, std::uint8_t* out) override
    {
        unsigned long long n = 0;
        if (m_extended) {
            // The tag is written right behind the ciphertext, the same layout as GcmAead's, so
            // AeadChunks need not know which one it holds.
            crypto_aead_xchacha20poly1305_ietf_encrypt(out, &n, in, size, nullptr, 0, nullptr, nonce,
                                                       m_key.data());
        } else {
            crypto_aead_chacha20poly1305_ietf_encrypt(out, &n, in, size, nullptr, 0, nullptr, nonce,
                                                      m_key.data());
        }
    }

    bool open(const std::uint8_t* nonce, const std::uint8_t* in, std::size_t size, std::uint8_t* out) override
    {
        unsigned long long n = 0;
        // libsodium returns 0 only when the tag matches.
        return (m_extended ? crypto_aead_xchacha20poly1305_ietf_decrypt(out, &n, nullptr, in, size, nullptr,
                                                                        0, nonce, m_key.data())
                           : crypto_aead_chacha20poly1305_ietf_decrypt(out, &n, nullptr, in, size, nullptr, 0,
                                                                       nonce, m_key.data())) == 0;
    }

private:
    bool m_extended;
    Bytes m_key;
};

} // namespace

std::unique_ptr<Aead> makeAead(AeadKind kind, View key)
{
    if (kind == AeadKind::aesGcm) {
        return std::make_unique<GcmAead>(key);
    }
    return std::make_unique<SodiumAead>(kind == AeadKind::xchacha20Poly1305, key);
}

std::unique_ptr<StreamCipher> makeEvpCipher(const char* name, View key, View iv, bool encrypt)
{
    return std::make_unique<EvpCipher>(name, key, iv, encrypt);
}

std::unique_ptr<StreamCipher> makeSodiumCipher(SodiumKind kind, View key, View iv)
{
    return std::make_unique<SodiumCipher>(kind, key, iv);
}

std::string toHex(View v)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(v.size() * 2);
    for (std::uint8_t b : v) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Takes digits of either case, two to a byte: "7F" gives 0x7f. Any other character in a pair
// throws std::invalid_argument.
Bytes fromHex(std::string_view hex)
{
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        throw std::invalid_argument("not hex");
    };
    Bytes out;
    // The bound i + 1 keeps the second digit inside the string and makes an empty string give an
    // empty result.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(std::uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

} // namespace pelarin::ssr
