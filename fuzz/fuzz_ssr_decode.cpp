// The local client's decoding of what a node sends (obfuscation, cipher,
// protocol). The input picks the plug-ins, a payload and how a real server's
// answer is damaged and cut before the client reads it; the client may refuse
// (ProtocolError) but must never crash, leak or read out of bounds. The AEAD
// ciphers (origin/plain only) also get chunks sealed with the right key whose
// lengths and sizes come from the input: a length over 0x3FFF, a payload cut
// short, a tag that fails.
#include "crypto.h"
#include "session.h"

#include <cstring>
#include <sodium.h>

using namespace pelarin::ssr;

namespace {

// Deterministic randomness, so that every input replays the same way.
std::uint64_t g_state = 1;
std::uint32_t next32()
{
    g_state = g_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return std::uint32_t(g_state >> 33);
}
const char* name()
{
    return "fuzz";
}
std::uint32_t random32()
{
    return next32();
}
void stir()
{
}
std::uint32_t uniform(std::uint32_t upper)
{
    return upper ? next32() % upper : 0;
}
void buf(void* out, std::size_t n)
{
    auto* p = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = std::uint8_t(next32());
    }
}
randombytes_implementation g_random = {name, random32, stir, uniform, buf, nullptr};

const char* protocols[] = {"origin", "auth_aes128_md5", "auth_aes128_sha1", "auth_chain_a", "auth_chain_b"};
const char* obfs[] = {"plain", "http_simple", "http_post", "tls1.2_ticket_auth"};
const char* methods[] = {"none", "aes-128-ctr", "chacha20-ietf", "rc4-md5"};
const char* aeadMethods[] = {"aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
                             "xchacha20-ietf-poly1305"};

// Salt, then per 3 input bytes a sealed length (any of 0..0xFFFF) and a sealed
// payload of up to that many input bytes; the third byte flips a bit of the
// payload's tag when odd.
Bytes sealedChunks(const MethodInfo& method, View key, View in)
{
    Bytes wire;
    for (std::size_t i = 0; i < method.ivLength; ++i) {
        wire.push_back(std::uint8_t(i));
    }
    const AeadKind kind = method.name.starts_with("aes-")      ? AeadKind::aesGcm
                          : method.name.starts_with("xchacha") ? AeadKind::xchacha20Poly1305
                                                               : AeadKind::chacha20Poly1305;
    const auto aead = makeAead(kind, hkdfSha1(key, wire, view("ss-subkey"), method.keyLength));
    Bytes nonce(method.nonceLength, 0);
    const auto step = [&nonce] {
        for (std::uint8_t& b : nonce) {
            if (++b != 0) {
                break;
            }
        }
    };
    while (in.size() >= 3) {
        const std::size_t length = std::size_t(in[0]) << 8 | in[1];
        const bool badTag = in[2] & 1;
        in = in.subspan(3);
        std::size_t at = wire.size();
        wire.resize(at + 18);
        const std::uint8_t header[2] = {std::uint8_t(length >> 8), std::uint8_t(length)};
        aead->seal(nonce.data(), header, 2, wire.data() + at);
        step();
        const std::size_t n = std::min({length, in.size(), std::size_t(0x3FFF)});
        at = wire.size();
        wire.resize(at + n + 16);
        aead->seal(nonce.data(), in.data(), n, wire.data() + at);
        step();
        wire.back() ^= badTag ? 1 : 0;
        in = in.subspan(n);
    }
    return wire;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    randombytes_set_implementation(&g_random);
    initCrypto();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    g_state = 1;
    Settings s;
    s.server = "node.example";
    s.serverPort = 443;
    s.password = "fuzz";
    s.protocol = protocols[data[0] % 5];
    s.obfs = obfs[(data[0] / 5) % 4];
    s.method = methods[(data[0] / 20) % 4];
    const bool aead = data[0] >= 200;
    if (aead) {
        s.protocol = "origin";
        s.obfs = "plain";
        s.method = aeadMethods[data[0] % 5];
    }
    const bool raw = data[1] & 1; // feed the input itself instead of a damaged real answer
    const std::size_t piece = data[2] % 64 + 1;
    const View rest(data + 4, size - 4);

    Shared clientShared;
    Shared serverShared;
    Codec client(s, clientShared, Codec::Role::client);
    Codec server(s, serverShared, Codec::Role::server);
    Bytes wire{1, 127, 0, 0, 1, 0, 80, 'G', 'E', 'T'};
    client.encode(wire);

    Bytes answer;
    try {
        if (aead && (data[1] & 2)) {
            const MethodInfo& method = *findMethod(s.method);
            answer = sealedChunks(method, bytesToKey(view(s.password), method.keyLength), rest);
        } else if (raw) {
            answer.assign(rest.begin(), rest.end());
        } else {
            // A real answer: the server reads the client's first packet, replies
            // with a payload from the input, then the input damages it.
            // The handshake runs to its end first (tls1.2_ticket_auth needs a round trip).
            Bytes reply;
            server.decode(wire, reply);
            answer = reply;
            if (!reply.empty()) {
                Bytes back;
                Bytes hello = reply;
                client.decode(hello, back);
                if (!back.empty()) {
                    Bytes more;
                    server.decode(back, more);
                }
            }
            Bytes payload(rest.begin(), rest.begin() + std::ptrdiff_t(rest.size() / 2));
            server.encode(payload);
            append(answer, payload);
            for (std::size_t i = rest.size() / 2; i + 1 < rest.size(); i += 2) {
                if (!answer.empty()) {
                    answer[rest[i] * 31u % answer.size()] ^= rest[i + 1];
                }
            }
            if (data[3] < answer.size()) {
                answer.resize(answer.size() - data[3]);
            }
        }
        for (std::size_t at = 0; at < answer.size(); at += piece) {
            Bytes chunk(answer.begin() + std::ptrdiff_t(at),
                        answer.begin() + std::ptrdiff_t(std::min(answer.size(), at + piece)));
            Bytes reply;
            client.decode(chunk, reply);
        }
    } catch (const ProtocolError&) {
    }
    return 0;
}
