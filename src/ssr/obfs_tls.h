#pragma once

#include "obfs.h"

namespace pelarin::ssr {

// tls1.2_ticket_auth: a TLS 1.2 resumption handshake whose random fields carry
// MACs under the node's key, then application-data records.
class TlsTicketObfs final : public Obfs {
public:
    explicit TlsTicketObfs(Context& context);

    std::size_t overhead() const override { return 5; }
    bool holding() const override { return m_state != State::open; }
    void clientEncode(Bytes& data) override;
    bool clientDecode(Bytes& data) override;
    void serverEncode(Bytes& data) override;
    bool serverDecode(Bytes& data) override;

    // 4-byte big-endian time, 18 random bytes, 10 MAC bytes.
    Bytes authRandom(std::uint32_t time, View random18, View clientId) const;
    Bytes clientHello(View authRandom, std::string_view host, View ticket) const;

private:
    void wrapRecords(View data, Bytes& out) const;
    void unwrapRecords(Bytes& data);
    Bytes mac(View clientId, View data) const;

    enum class State { start, helloSent, open };
    Context& m_context;
    State m_state = State::start;
    bool m_peerFinished = false;
    bool m_helloReceived = false; // server: the ClientHello has been checked
    Bytes m_clientId;
    Bytes m_held; // the client's data written before the handshake ends
    Bytes m_pending;
};

} // namespace pelarin::ssr
