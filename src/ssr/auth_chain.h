#pragma once

#include "crypto.h"
#include "protocol.h"

#include <memory>

namespace pelarin::ssr {

// The xorshift128+ generator both ends run in step to agree on padding.
class XorShift128Plus {
public:
    std::uint64_t next();
    void seed(View bin);                                  // first 16 bytes, zero-padded
    void seedWithLength(View hash, std::uint16_t length); // length over the first two bytes, then 4 rounds

private:
    std::uint64_t m_v0 = 0;
    std::uint64_t m_v1 = 0;
};

// auth_chain_a / auth_chain_b: each frame's MAC seeds the next frame's padding
// and length mask; payloads are RC4-encrypted under a per-connection key.
class AuthChain final : public Protocol {
public:
    AuthChain(Context& context, bool variantB);

    std::size_t overhead() const override { return 4; }
    void clientEncode(Bytes& data) override;
    void clientDecode(Bytes& data) override;
    void serverEncode(Bytes& data) override;
    bool serverDecode(Bytes& data) override;

    // Open for fixed-vector tests.
    std::size_t paddingLength(std::size_t size, View lastHash, XorShift128Plus& random) const;
    const std::vector<int>& sizeList() const { return m_sizes; }
    const std::vector<int>& sizeList2() const { return m_sizes2; }
    Bytes packAuth(View authData, std::uint32_t uid, View checkHead);
    void chooseUser();
    std::uint32_t uid() const { return m_uid; }
    const Bytes& userKey() const { return m_userKey; }

private:
    struct Direction {
        Bytes lastHash;
        XorShift128Plus random;
        std::uint32_t id = 1;
        std::unique_ptr<StreamCipher> rc4;
    };
    void startCiphers();
    Bytes pack(View payload, Direction& dir);
    void unpack(Bytes& data, Direction& dir, bool stripMss);
    std::string_view salt() const { return m_variantB ? "auth_chain_b" : "auth_chain_a"; }

    Context& m_context;
    bool m_variantB;
    std::vector<int> m_sizes;
    std::vector<int> m_sizes2;
    Bytes m_userKey;
    std::uint32_t m_uid = 0;
    bool m_headerDone = false;
    Direction m_send;
    Direction m_recv;
    Bytes m_pending;
    std::size_t m_unit = 2800;
};

} // namespace pelarin::ssr
