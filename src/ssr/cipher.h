#pragma once

#include "crypto.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelarin::ssr {

struct MethodInfo {
    std::string_view name;
    std::size_t keyLength;
    std::size_t ivLength; // the salt of an AEAD cipher
    bool aead = false;
    std::size_t nonceLength = 0;
};

// Nothing when the method is not one we support.
const MethodInfo* findMethod(std::string_view name);
std::vector<std::string> methodNames();

// What OpenSSL must provide for the method, nothing when it needs no provider
// beyond the default one; the method's name otherwise.
const char* legacyCipherOf(const MethodInfo& method);

// The AEAD framing of plain Shadowsocks in one direction, after the salt: a
// sealed big-endian length, then the sealed payload, each with its own nonce.
class AeadChunks {
public:
    static constexpr std::size_t maxPayload = 0x3FFF;

    AeadChunks(const MethodInfo& method, View masterKey, View salt);
    // Appends the chunks of data to out.
    void seal(View data, Bytes& out);
    // Appends the payload of every whole chunk of pending to out and drops
    // those chunks; throws ProtocolError on a bad tag or length.
    void open(Bytes& pending, Bytes& out);

private:
    void step();
    std::unique_ptr<Aead> m_aead;
    Bytes m_nonce;
    std::size_t m_length = 0; // of the payload whose length has been opened
    bool m_haveLength = false;
};

// One connection's encryption: the sender's IV (or salt) goes first on the
// wire, the receiver takes the peer's from the first bytes it reads.
class Encryptor {
public:
    Encryptor(const MethodInfo& method, std::string_view password);

    const MethodInfo& method() const { return *m_method; }
    const Bytes& key() const { return m_key; }
    const Bytes& sendIv() const { return m_sendIv; }
    // Empty until the peer's IV has arrived.
    const Bytes& recvIv() const { return m_recvIv; }
    bool recvReady() const { return m_decrypt != nullptr || m_open != nullptr || m_method->ivLength == 0; }

    // In place; the first call puts the IV in front.
    void encrypt(Bytes& data);
    // In place; the IV bytes are taken off the front.
    void decrypt(Bytes& data);

private:
    std::unique_ptr<StreamCipher> make(const Bytes& iv, bool encrypt) const;

    const MethodInfo* m_method;
    Bytes m_key;
    Bytes m_sendIv;
    Bytes m_recvIv;
    bool m_ivSent = false;
    std::unique_ptr<StreamCipher> m_encrypt;
    std::unique_ptr<StreamCipher> m_decrypt;
    std::unique_ptr<AeadChunks> m_seal;
    std::unique_ptr<AeadChunks> m_open;
    Bytes m_pending; // AEAD: wire bytes short of a whole chunk
};

} // namespace pelarin::ssr
