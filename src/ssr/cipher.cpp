#include "cipher.h"

#include <array>

namespace pelarin::ssr {

namespace {
constexpr std::array<MethodInfo, 11> methods{{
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
}};
constexpr std::size_t supported = methods.size();
} // namespace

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

Encryptor::Encryptor(const MethodInfo& method, std::string_view password)
    : m_method(&method)
    , m_key(bytesToKey(view(password), method.keyLength))
    , m_sendIv(randomBytes(method.ivLength))
{
    m_encrypt = make(m_sendIv, true);
}

std::unique_ptr<StreamCipher> Encryptor::make(const Bytes& iv, bool encrypt) const
{
    const std::string_view name = m_method->name;
    if (name == "none") {
        return nullptr;
    }
    if (name == "rc4-md5") {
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
    if (data.empty()) {
        return;
    }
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
    if (!m_decrypt) {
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
