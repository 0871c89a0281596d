#pragma once

#include "crypto.h"
#include "protocol.h"

namespace pelarin::ssr {

// auth_aes128_md5 / auth_aes128_sha1: an authenticated first packet carrying
// the client's identity and time, then frames with a length MAC and a tail MAC.
class AuthAes128 final : public Protocol {
public:
    AuthAes128(Context& context, Hash hash);

    std::size_t overhead() const override { return 9; }
    void clientEncode(Bytes& data) override;
    void clientDecode(Bytes& data) override;
    void serverEncode(Bytes& data) override;
    bool serverDecode(Bytes& data) override;

    // The pieces, open for fixed-vector tests.
    // One frame: LE16 length, 2 MAC bytes, padding, payload, 4 MAC bytes.
    Bytes packData(View payload, View padding);
    Bytes packAuth(View payload, View authData, std::uint32_t uid, View checkByte, View randomPad);
    const Bytes& userKey() const { return m_userKey; }

    // The user from "uid:key", else the node's key and a random id.
    void chooseUser();
    std::uint32_t uid() const { return m_uid; }

private:
    Bytes randomPadding(std::size_t payload) const;
    void unpackFrames(Bytes& data);
    std::string_view salt() const;

    Context& m_context;
    Hash m_hash;
    Bytes m_userKey;
    std::uint32_t m_uid = 0;
    bool m_headerDone = false;
    std::uint32_t m_packId = 1;
    std::uint32_t m_recvId = 1;
    Bytes m_pending;
};

} // namespace pelarin::ssr
