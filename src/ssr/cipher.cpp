/*
 * Turns a method name and a password into one connection's encryption, either as a plain stream or
 * as AEAD chunks. The method table gives the key, IV and nonce sizes, and Encryptor picks its path
 * from them. Sending is set up in the constructor, receiving only when decrypt has collected the
 * peer's IV or salt. The two directions share the key but keep separate cipher state, so each must
 * be fed its bytes in wire order.
 */
#include "cipher.h"

#include <array>
#include <cstring>

namespace pelarin::ssr {

namespace {
constexpr std::array<MethodInfo, 16> methods{{
    {"none", 16, 0},
    {"rc4-md5", 16, 16},
    {"aes-128-cfb", 16, 16},
    {"aes-192-cfb", 24, 16},
    {"aes-256-cfb", 32, 16},
    {"aes-128-ctr", 16, 16},
    {"aes-192-ctr", 24, 16},
    {"aes-256-ctr", 32, 16},
    {"chacha20", 32, 8},
    {"chacha20-ietf", 32, 12},
    {"salsa20", 32, 8},
    {"aes-128-gcm", 16, 16, true, 12},
    {"aes-192-gcm", 24, 24, true, 12},
    {"aes-256-gcm", 32, 32, true, 12},
    {"chacha20-ietf-poly1305", 32, 32, true, 12},
    {"xchacha20-ietf-poly1305", 32, 32, true, 24},
}};
constexpr std::size_t supported = methods.size();
} // namespace

// The pointer leads into a static table, so it stays valid for as long as the program runs.
const MethodInfo* findMethod(std::string_view name)
{
    for (std::size_t i = 0; i < supported; ++i) {
        if (methods[i].name == name) {
            return &methods[i];
        }
    }
    return nullptr;
}

std::vector<std::string> methodNames()
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < supported; ++i) {
        out.emplace_back(methods[i].name);
    }
    return out;
}

const char* legacyCipherOf(const MethodInfo& method)
{
    return method.name == "rc4-md5" ? "RC4" : nullptr;
}

AeadChunks::AeadChunks(const MethodInfo& method, View masterKey, View salt)
    : m_nonce(method.nonceLength, 0)
{
    // Each salt gives its own subkey, which is what lets the nonce start from zero on every
    // connection.
    const Bytes subkey = hkdfSha1(masterKey, salt, view("ss-subkey"), method.keyLength);
    const AeadKind kind = method.name.starts_with("aes-")      ? AeadKind::aesGcm
                          : method.name.starts_with("xchacha") ? AeadKind::xchacha20Poly1305
                                                               : AeadKind::chacha20Poly1305;
    m_aead = makeAead(kind, subkey);
}

void AeadChunks::step()
{
    // A little-endian counter over the whole nonce.
    for (std::uint8_t& b : m_nonce) {
        // The carry moves on only when a byte wraps to zero: ff 00 becomes 00 01.
        if (++b != 0) {
            break;
        }
    }
}

void AeadChunks::seal(View data, Bytes& out)
{
    constexpr std::size_t tag = Aead::tagLength;
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), maxPayload);
        const std::size_t at = out.size();
        out.resize(at + 2 + tag + n + tag);
        const std::uint8_t length[2] = {std::uint8_t(n >> 8), std::uint8_t(n)};
        // Length and payload take consecutive nonces, and open steps in the same order; one step
        // more or less on either side and every later tag fails.
        m_aead->seal(m_nonce.data(), length, 2, out.data() + at);
        step();
        m_aead->seal(m_nonce.data(), data.data(), n, out.data() + at + 2 + tag);
        step();
        data = data.subspan(n);
    }
}

void AeadChunks::open(Bytes& pending, Bytes& out)
{
    constexpr std::size_t tag = Aead::tagLength;
    std::size_t at = 0;
    for (;;) {
        // An opened length is kept between calls. Its nonce is already spent, so it could not be
        // opened a second time when the payload arrives late.
        if (!m_haveLength) {
            if (pending.size() - at < 2 + tag) {
                break;
            }
            std::uint8_t length[2];
            if (!m_aead->open(m_nonce.data(), pending.data() + at, 2 + tag, length)) {
                throw ProtocolError("AEAD tag mismatch on a length (wrong password or cipher?)");
            }
            step();
            m_length = std::size_t(length[0]) << 8 | length[1];
            // Two bytes could say up to 65535, but seal cuts at maxPayload, so a longer length is
            // refused even with a valid tag.
            if (m_length > maxPayload) {
                throw ProtocolError("AEAD chunk length out of range");
            }
            m_haveLength = true;
            at += 2 + tag;
        }
        if (pending.size() - at < m_length + tag) {
            break;
        }
        const std::size_t before = out.size();
        out.resize(before + m_length);
        if (!m_aead->open(m_nonce.data(), pending.data() + at, m_length + tag, out.data() + before)) {
            out.resize(before); // nothing unauthenticated goes on
            throw ProtocolError("AEAD tag mismatch on a payload");
        }
        step();
        at += m_length + tag;
        m_haveLength = false;
    }
    // Whole chunks are dropped in one go, and the incomplete rest stays for the next call. A throw
    // skips this while the nonce may have moved on, so the object is of no use afterwards.
    pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(at));
}

Encryptor::Encryptor(const MethodInfo& method, std::string_view password)
    : m_method(&method)
    , m_key(bytesToKey(view(password), method.keyLength))
    , m_sendIv(randomBytes(method.ivLength))
{
    if (method.aead) {
        m_seal = std::make_unique<AeadChunks>(method, m_key, m_sendIv);
    } else {
        m_encrypt = make(m_sendIv, true);
    }
}

std::unique_ptr<StreamCipher> Encryptor::make(const Bytes& iv, bool encrypt) const
{
    const std::string_view name = m_method->name;
    // Null means the bytes pass unchanged: encrypt tests for it, and decrypt has already returned
    // because the IV length is 0.
    if (name == "none") {
        return nullptr;
    }
    if (name == "rc4-md5") {
        // RC4 takes no IV, so the IV goes into the key instead: MD5 over key and IV gives each
        // direction its own 16 bytes.
        Bytes material = m_key;
        append(material, iv);
        const Md5 key = md5(material);
        return makeEvpCipher("RC4", key, {}, encrypt);
    }
    if (name == "chacha20") {
        return makeSodiumCipher(SodiumKind::chacha20, m_key, iv);
    }
    if (name == "chacha20-ietf") {
        return makeSodiumCipher(SodiumKind::chacha20ietf, m_key, iv);
    }
    if (name == "salsa20") {
        return makeSodiumCipher(SodiumKind::salsa20, m_key, iv);
    }
    // aes-N-cfb and aes-N-ctr carry OpenSSL's own names.
    return makeEvpCipher(std::string(name).c_str(), m_key, iv, encrypt);
}

void Encryptor::encrypt(Bytes& data)
{
    // Returning here also keeps the IV back until there is something to send with it.
    if (data.empty()) {
        return;
    }
    if (m_seal) {
        Bytes out;
        // 34 is the 2-byte length plus two 16-byte tags. For 20000 bytes, 20000 / 16383 + 1 gives
        // 2 chunks, so 68 bytes on top of the salt and data.
        out.reserve(m_sendIv.size() + data.size() + (data.size() / AeadChunks::maxPayload + 1) * 34);
        if (!m_ivSent) {
            m_ivSent = true;
            append(out, m_sendIv);
        }
        m_seal->seal(data, out);
        data.swap(out);
        return;
    }
    // The payload is encrypted before the IV goes in front, so the IV travels in clear and uses up
    // no keystream.
    if (m_encrypt) {
        m_encrypt->apply(data.data(), data.size());
    }
    if (!m_ivSent) {
        m_ivSent = true;
        data.insert(data.begin(), m_sendIv.begin(), m_sendIv.end());
    }
}

void Encryptor::decrypt(Bytes& data)
{
    if (m_method->ivLength == 0) {
        return;
    }
    if (m_method->aead) {
        if (m_pending.empty()) {
            m_pending.swap(data);
        } else {
            append(m_pending, data);
        }
        data.clear();
        if (!m_open) {
            if (m_pending.size() < m_method->ivLength) {
                return;
            }
            m_recvIv.assign(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_method->ivLength));
            m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_method->ivLength));
            m_open = std::make_unique<AeadChunks>(*m_method, m_key, m_recvIv);
        }
        m_open->open(m_pending, data);
        return;
    }
    if (!m_decrypt) {
        // The IV may arrive in pieces: with 10 of 16 bytes held, a read of 50 gives up 6 and the
        // other 44 are decrypted below.
        const std::size_t take = std::min(m_method->ivLength - m_recvIv.size(), data.size());
        m_recvIv.insert(m_recvIv.end(), data.begin(), data.begin() + std::ptrdiff_t(take));
        data.erase(data.begin(), data.begin() + std::ptrdiff_t(take));
        if (m_recvIv.size() < m_method->ivLength) {
            return;
        }
        m_decrypt = make(m_recvIv, false);
    }
    if (!data.empty()) {
        m_decrypt->apply(data.data(), data.size());
    }
}

} // namespace pelarin::ssr
