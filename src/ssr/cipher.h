#pragma once

#include "crypto.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelarin::ssr {

struct MethodInfo {
    std::string_view name;
    std::size_t keyLength;
    std::size_t ivLength;
};

// Nothing when the method is not one we support.
const MethodInfo* findMethod(std::string_view name);
std::vector<std::string> methodNames();

// One connection's stream encryption: the sender's IV goes first on the wire,
// the receiver takes the peer's IV from the first bytes it reads.
class Encryptor {
public:
    Encryptor(const MethodInfo& method, std::string_view password);

    const MethodInfo& method() const { return *m_method; }
    const Bytes& key() const { return m_key; }
    const Bytes& sendIv() const { return m_sendIv; }
    // Empty until the peer's IV has arrived.
    const Bytes& recvIv() const { return m_recvIv; }
    bool recvReady() const { return m_decrypt != nullptr || m_method->ivLength == 0; }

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
};

} // namespace pelarin::ssr
