/*
 * Dresses the stream as a TLS 1.2 session. The client sends a ClientHello, the server answers with
 * its hello, ChangeCipherSpec and Finished, the client returns its own ChangeCipherSpec and
 * Finished, and data then travels in application data records. The hellos and both Finished
 * messages carry a 10-byte MAC that the other side checks. m_state follows what this side has
 * sent, m_peerFinished what the peer has completed, and m_pending keeps incomplete input between
 * decode calls. When a decoder returns true, the matching encoder must run next, as it sends the
 * following handshake step.
 */
#include "obfs_tls.h"

#include "crypto.h"

#include <cstring>

namespace pelarin::ssr {

namespace {
constexpr std::uint8_t handshake = 0x16;
constexpr std::uint8_t changeCipherSpec = 0x14;
constexpr std::uint8_t applicationData = 0x17;
constexpr std::size_t maxHandshake = 16384;

// The length field has 16 bits, so body must stay below 65536 bytes; the pieces from wrapRecords
// are at most 4195.
void record(Bytes& out, std::uint8_t type, View body)
{
    out.push_back(type);
    out.push_back(3);
    out.push_back(3);
    putBe16(out, std::uint16_t(body.size()));
    append(out, body);
}

// Builds the server name extension from the inside out, since each length precedes what it counts.
// A host of 11 characters makes a 14-byte entry (type, two length bytes, name), a list length of
// 14 and an extension length of 16.
Bytes sni(std::string_view host)
{
    Bytes name{0};
    putBe16(name, std::uint16_t(host.size()));
    append(name, view(host));
    Bytes out{0, 0};
    putBe16(out, std::uint16_t(name.size() + 2));
    putBe16(out, std::uint16_t(name.size()));
    append(out, name);
    return out;
}
} // namespace

TlsTicketObfs::TlsTicketObfs(Context& context)
    : m_context(context)
{
}

// The HMAC key is the context's key followed by the client id, so both ends need the same pair.
// The 20-byte SHA-1 result is cut to 10.
Bytes TlsTicketObfs::mac(View clientId, View data) const
{
    Bytes key = m_context.key;
    append(key, clientId);
    Bytes out = hmac(Hash::sha1, key, data);
    out.resize(10);
    return out;
}

Bytes TlsTicketObfs::authRandom(std::uint32_t time, View random18, View clientId) const
{
    Bytes out;
    putBe16(out, std::uint16_t(time >> 16));
    putBe16(out, std::uint16_t(time));
    append(out, random18);
    // The MAC is computed over the 22 bytes written so far and then appended, which gives the 32
    // bytes of a TLS random. random18 must therefore hold exactly 18 bytes.
    append(out, mac(clientId, out));
    return out;
}

Bytes TlsTicketObfs::clientHello(View random, std::string_view host, View ticket) const
{
    Bytes hello{3, 3};
    append(hello, random);
    // States the length of the session id that follows; tlsClientId has to be 32 bytes long,
    // because serverDecode reads it at fixed offsets.
    hello.push_back(32);
    append(hello, m_context.shared->tlsClientId);
    append(hello, fromHex("001cc02bc02fcca9cca8cc14cc13c00ac014c009c013009c0035002f000a0100"));
    Bytes ext = fromHex("ff01000100");
    append(ext, sni(host));
    append(ext, fromHex("00170000"));
    append(ext, fromHex("0023"));
    putBe16(ext, std::uint16_t(ticket.size()));
    append(ext, ticket);
    append(ext, fromHex("000d001600140601060305010503040104030301030302010203"));
    append(ext, fromHex("000500050100000000"));
    append(ext, fromHex("00120000"));
    append(ext, fromHex("75500000"));
    append(ext, fromHex("000b00020100"));
    append(ext, fromHex("000a0006000400170018"));
    // The extensions are collected apart because their total length has to be written before them.
    putBe16(hello, std::uint16_t(ext.size()));
    append(hello, ext);

    // Message type 1, then a 24-bit length whose top byte is zero and whose lower 16 bits follow.
    Bytes message{1, 0};
    putBe16(message, std::uint16_t(hello.size()));
    append(message, hello);
    // The record header is written by hand because its version is 3, 1, which serverDecode
    // demands, whereas record() writes 3, 3.
    Bytes out{handshake, 3, 1};
    putBe16(out, std::uint16_t(message.size()));
    append(out, message);
    return out;
}

void TlsTicketObfs::wrapRecords(View data, Bytes& out) const
{
    // Cuts off random pieces of 100 to 4195 bytes until 2048 or fewer remain, which go out as one
    // record. For example, 5000 bytes with draws of 1500 and 2000 become records of 1500, 2000 and
    // 1500. Empty data produces no record.
    while (data.size() > 2048) {
        const std::size_t size = std::min<std::size_t>(randomU32() % 4096 + 100, data.size());
        record(out, applicationData, data.first(size));
        data = data.subspan(size);
    }
    if (!data.empty()) {
        record(out, applicationData, data);
    }
}

// Replaces data with the bodies of all complete records in m_pending. An incomplete one stays
// there for the next call, though its type and version are checked as soon as its five header
// bytes are present.
void TlsTicketObfs::unwrapRecords(Bytes& data)
{
    Bytes out;
    std::size_t at = 0;
    while (m_pending.size() - at >= 5) {
        const std::uint8_t* p = m_pending.data() + at;
        if (p[0] != applicationData || p[1] != 3 || p[2] != 3) {
            throw ProtocolError("not a TLS application data record");
        }
        const std::size_t size = be16(p + 3);
        if (m_pending.size() - at < size + 5) {
            break;
        }
        out.insert(out.end(), p + 5, p + 5 + size);
        at += size + 5;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(at));
    data.swap(out);
}

void TlsTicketObfs::clientEncode(Bytes& data)
{
    if (m_state == State::open) {
        Bytes out;
        wrapRecords(data, out);
        data.swap(out);
        return;
    }
    // Data written before the handshake ends is stored already wrapped, so it can later be
    // appended behind our Finished unchanged.
    if (!data.empty()) {
        wrapRecords(data, m_held);
    }
    if (m_state == State::start) {
        m_state = State::helloSent;
        std::string_view param = m_context.obfsParam;
        std::string_view host = param.empty() ? std::string_view(m_context.host) : param;
        std::vector<std::string_view> hosts;
        for (std::size_t start = 0;;) {
            const std::size_t comma = host.find(',', start);
            hosts.push_back(host.substr(start, comma - start));
            if (comma == std::string_view::npos) {
                break;
            }
            start = comma + 1;
        }
        std::string chosen(hosts[randomU32() % hosts.size()]);
        if (!chosen.empty() && chosen.back() >= '0' && chosen.back() <= '9') {
            chosen.clear(); // an address, not a name: no server name
        }
        // Tickets are kept per host in the shared context, so later connections to the same host
        // send the same one. The reference lets the new ticket land in the map; its length is 8 to
        // 24 blocks of 16, that is 128 to 384 bytes.
        Bytes& ticket = m_context.shared->tickets[chosen];
        if (ticket.empty()) {
            ticket = randomBytes(std::size_t(randomU32() % 17 + 8) * 16);
        }
        data =
            clientHello(authRandom(m_context.shared->now(), randomBytes(18), m_context.shared->tlsClientId),
                        chosen, ticket);
        return;
    }
    // Reached through the call that clientDecode asks for by returning true.
    if (m_peerFinished) {
        // Our ChangeCipherSpec and Finished, then what the caller wrote meanwhile.
        Bytes out{changeCipherSpec, 3, 3, 0, 1, 1, handshake, 3, 3, 0, 32};
        append(out, randomBytes(22));
        // The MAC covers the 33 bytes already in out: 11 of headers and 22 random. With its own 10
        // bytes it fills the 32 that the Finished header announces, and it has to be added before
        // the held records, which the server does not include in its check.
        append(out, mac(m_context.shared->tlsClientId, out));
        append(out, m_held);
        m_held = {};
        m_state = State::open;
        data.swap(out);
        return;
    }
    // The hello is out but the server has not finished, so nothing may be sent yet; the caller's
    // bytes are in m_held.
    data.clear();
}

bool TlsTicketObfs::clientDecode(Bytes& data)
{
    append(m_pending, data);
    data.clear();
    if (m_state == State::open || m_peerFinished) {
        unwrapRecords(data);
        return false;
    }
    // ServerHello, maybe a NewSessionTicket, ChangeCipherSpec, Finished: whole records only.
    std::size_t at = 0;
    // Local on purpose: until the Finished is verified nothing is erased, and each call scans
    // m_pending again from its first byte. The Finished MAC needs all those bytes.
    bool sawChange = false;
    while (m_pending.size() - at >= 5) {
        const std::uint8_t* p = m_pending.data() + at;
        const std::size_t size = be16(p + 3);
        if (p[1] != 3 || p[2] != 3 || (p[0] != handshake && p[0] != changeCipherSpec)) {
            throw ProtocolError("unexpected TLS record in the handshake");
        }
        if (m_pending.size() - at < size + 5) {
            break;
        }
        if (at == 0) {
            // Of the 38 bytes, 4 are the message header, 2 the version and 32 the random, so the
            // MAC at p + 33 to p + 42 lies within the record.
            if (p[0] != handshake || size < 38 || p[5] != 2) {
                throw ProtocolError("no ServerHello");
            }
            if (!equalMac(mac(m_context.shared->tlsClientId, View(p + 11, 22)), View(p + 33, 10))) {
                throw ProtocolError("ServerHello MAC mismatch (wrong password or obfs)");
            }
        } else if (p[0] == changeCipherSpec) {
            // Handshake records before this one, such as a ticket, are skipped; the first one
            // after it is taken as the Finished.
            sawChange = true;
        } else if (sawChange) {
            const std::size_t end = at + 5 + size;
            // The MAC sits in the last 10 bytes of the record and covers everything the server
            // sent before it, from the ServerHello on.
            if (size < 10 || !equalMac(mac(m_context.shared->tlsClientId, View(m_pending.data(), end - 10)),
                                       View(m_pending.data() + end - 10, 10))) {
                throw ProtocolError("server Finished MAC mismatch");
            }
            m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(end));
            // Application data may have arrived behind the Finished, so it is unwrapped here.
            // Returning true makes the caller run clientEncode, which sends our Finished and the
            // held data.
            m_peerFinished = true;
            unwrapRecords(data);
            return true;
        }
        at += size + 5;
    }
    if (m_pending.size() > maxHandshake) {
        throw ProtocolError("TLS handshake too long");
    }
    return false;
}

// The first call sends the whole server handshake with data behind it; later calls only wrap. It
// uses m_clientId, so serverDecode must have accepted the ClientHello first. The server's state
// stays at helloSent, which the first test treats like open.
void TlsTicketObfs::serverEncode(Bytes& data)
{
    if (m_state == State::open || m_state == State::helloSent) {
        Bytes out;
        wrapRecords(data, out);
        data.swap(out);
        return;
    }
    m_state = State::helloSent;
    Bytes hello{3, 3};
    append(hello, authRandom(m_context.shared->now(), randomBytes(18), m_clientId));
    hello.push_back(32);
    append(hello, m_clientId);
    append(hello, fromHex("c02f000005ff01000100"));
    Bytes message{2, 0};
    putBe16(message, std::uint16_t(hello.size()));
    append(message, hello);
    Bytes out;
    record(out, handshake, message);
    // About one handshake in nine includes a ticket, with an even length from 64 to 390 bytes.
    if (randomU32() % 9 == 0) {
        const Bytes ticket = randomBytes((randomU32() % 164) * 2 + 64);
        Bytes body{4, 0};
        putBe16(body, std::uint16_t(ticket.size()));
        append(body, ticket);
        record(out, handshake, body);
    }
    record(out, changeCipherSpec, Bytes{1});
    const std::size_t finished = randomU32() % 2 ? 32 : 40;
    out.push_back(handshake);
    out.push_back(3);
    out.push_back(3);
    putBe16(out, std::uint16_t(finished));
    append(out, randomBytes(finished - 10));
    // Covers all of out up to this point, as clientDecode expects, so it must be computed before
    // the caller's data is appended.
    append(out, mac(m_clientId, out));
    wrapRecords(data, out);
    data.swap(out);
}

bool TlsTicketObfs::serverDecode(Bytes& data)
{
    append(m_pending, data);
    data.clear();
    if (!m_helloReceived) {
        if (m_pending.size() < 5) {
            return false;
        }
        const std::uint8_t* p = m_pending.data();
        if (p[0] != handshake || p[1] != 3 || p[2] != 1) {
            throw ProtocolError("not a TLS ClientHello");
        }
        const std::size_t size = be16(p + 3);
        // A hello may arrive in pieces; the size limit applies only while it is still incomplete.
        if (m_pending.size() < size + 5) {
            if (m_pending.size() > maxHandshake) {
                throw ProtocolError("TLS handshake too long");
            }
            return false;
        }
        // type 1, 24-bit length, version, random(32), session id length(32), session id
        if (size < 4 + 2 + 32 + 1 + 32 || p[5] != 1 || p[6] != 0 || be16(p + 7) != size - 4 || p[9] != 3 ||
            p[10] != 3 || p[43] != 32) {
            throw ProtocolError("malformed ClientHello");
        }
        // A view into m_pending, so the MAC and time checks have to come before the erase.
        const View random(p + 11, 32);
        // The id comes from the hello itself and is part of the key for each later MAC on this
        // connection.
        m_clientId.assign(p + 44, p + 76);
        if (!equalMac(mac(m_clientId, random.first(22)), random.subspan(22))) {
            throw ProtocolError("ClientHello MAC mismatch (wrong password or obfs)");
        }
        // The unsigned difference wraps and the cast makes it signed: a client 100 seconds behind
        // gives 0xFFFFFF9C, which is -100. Up to a day either way is accepted.
        const std::int32_t drift = std::int32_t(be32(random.data()) - m_context.shared->now());
        if (drift < -86400 || drift > 86400) {
            throw ProtocolError("ClientHello time out of range");
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(size + 5));
        // Must be set before the nested call, which would otherwise look for another ClientHello
        // in the remaining bytes.
        m_helloReceived = true;
        // ServerHello goes out now; the client's Finished may already be here.
        serverDecode(data);
        return true;
    }
    if (!m_peerFinished) {
        // Nine fixed bytes to compare and two of length are needed before the Finished can be
        // measured.
        if (m_pending.size() < 11) {
            return false;
        }
        static const std::uint8_t change[] = {changeCipherSpec, 3, 3, 0, 1, 1, handshake, 3, 3};
        if (std::memcmp(m_pending.data(), change, sizeof change) != 0) {
            throw ProtocolError("no client ChangeCipherSpec and Finished");
        }
        const std::size_t size = be16(m_pending.data() + 9);
        if (size < 10) {
            throw ProtocolError("client Finished too short");
        }
        const std::size_t total = 11 + size;
        if (m_pending.size() < total) {
            return false;
        }
        // The MAC covers both record headers and the random part. For the 32-byte Finished of
        // clientEncode, total is 43 and the first 33 bytes are covered.
        if (!equalMac(mac(m_clientId, View(m_pending.data(), total - 10)),
                      View(m_pending.data() + total - 10, 10))) {
            throw ProtocolError("client Finished MAC mismatch");
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(total));
        m_peerFinished = true;
    }
    // Also runs in the call that completed the Finished, so records that came with it are
    // delivered at once.
    if (m_peerFinished) {
        unwrapRecords(data);
    }
    return false;
}

} // namespace pelarin::ssr
