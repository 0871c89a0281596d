/*
 * Implements both ends of a chained frame protocol in which the hash of one frame masks the size
 * of the next and seeds the generator that sets its padding. The client's 36-byte header gives
 * both ends two starting hashes and the RC4 key, and each direction then keeps its own hash,
 * counter, cipher and generator. Sender and receiver must draw from the generator in the same
 * order, so a change in pack, paddingLength or startPosition needs its match in unpack.
 */
#include "auth_chain.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace pelarin::ssr {

std::uint64_t XorShift128Plus::next()
{
    std::uint64_t x = m_v0;
    const std::uint64_t y = m_v1;
    m_v0 = y;
    x ^= x << 23;
    x ^= y ^ (x >> 17) ^ (y >> 26);
    m_v1 = x;
    return x + y;
}

void XorShift128Plus::seed(View bin)
{
    // A short key is filled up with zero bytes and a long one is cut at 16.
    std::uint8_t b[16] = {};
    std::memcpy(b, bin.data(), std::min<std::size_t>(bin.size(), 16));
    m_v0 = le64(b);
    m_v1 = le64(b + 8);
}

void XorShift128Plus::seedWithLength(View hash, std::uint16_t length)
{
    std::uint8_t b[16] = {};
    std::memcpy(b, hash.data(), std::min<std::size_t>(hash.size(), 16));
    // The size replaces the first two hash bytes, low byte first: 300 becomes 44 and 1. Four draws
    // are then thrown away.
    b[0] = std::uint8_t(length);
    b[1] = std::uint8_t(length >> 8);
    m_v0 = le64(b);
    m_v1 = le64(b + 8);
    for (int i = 0; i < 4; ++i) {
        next();
    }
}

namespace {
constexpr std::size_t maxFrame = 4096;

Bytes concat(View a, View b)
{
    Bytes out(a.begin(), a.end());
    append(out, b);
    return out;
}

std::size_t startPosition(std::size_t padding, XorShift128Plus& random)
{
    // Without padding no number is drawn; otherwise the result lies between 0 and padding - 1.
    return padding > 0 ? std::size_t(random.next() % 8589934609ULL % padding) : 0;
}
} // namespace

AuthChain::AuthChain(Context& context, bool variantB)
    : m_context(context)
    , m_variantB(variantB)
{
    if (m_variantB) {
        // Both ends draw the same two size lists from the node's key.
        XorShift128Plus random;
        random.seed(m_context.key);
        const auto draw = [&random](std::vector<int>& list, int count) {
            for (int i = 0; i < count; ++i) {
                list.push_back(int(random.next() % 2340 % 2040 % 1440));
            }
            // paddingLength searches the lists with lower_bound, which needs them sorted.
            std::sort(list.begin(), list.end());
        };
        // The count is drawn before the sizes, giving 4 to 11 entries here and 8 to 23 in the
        // second list. The two calls share one generator, so their order matters.
        draw(m_sizes, int(random.next() % 8 + 4));
        draw(m_sizes2, int(random.next() % 16 + 8));
    }
}

std::size_t AuthChain::paddingLength(std::size_t size, View lastHash, XorShift128Plus& random) const
{
    const auto tail = [&random, size]() -> std::size_t {
        if (size > 1300) {
            return random.next() % 31;
        }
        if (size > 900) {
            return random.next() % 127;
        }
        if (size > 400) {
            return random.next() % 521;
        }
        return random.next() % 1021;
    };
    if (!m_variantB) {
        if (size > 1440) {
            return 0;
        }
        random.seedWithLength(lastHash, std::uint16_t(size));
        return tail();
    }
    if (size >= 1440) {
        return 0;
    }
    random.seedWithLength(lastHash, std::uint16_t(size));
    const int want = int(size + m_context.overhead);
    auto pos = std::size_t(std::lower_bound(m_sizes.begin(), m_sizes.end(), want) - m_sizes.begin());
    // Entries from pos on are at least want, so the difference is not negative. With sizes 100,
    // 500, 900, 1200 and want 400, pos is 1: a draw of 2 picks 1200 and pads by 800, while 3 runs
    // past the end and the second list is tried.
    std::size_t final = pos + random.next() % m_sizes.size();
    if (final < m_sizes.size()) {
        return std::size_t(m_sizes[final] - want);
    }
    pos = std::size_t(std::lower_bound(m_sizes2.begin(), m_sizes2.end(), want) - m_sizes2.begin());
    final = pos + random.next() % m_sizes2.size();
    if (final < m_sizes2.size()) {
        return std::size_t(m_sizes2[final] - want);
    }
    // With 8 entries and pos 3, draws 0 to 4 have picked an entry, 5 and 6 give no padding, and 7
    // falls through to tail.
    if (final < pos + m_sizes2.size() - 1) {
        return 0;
    }
    return tail();
}

void AuthChain::chooseUser()
{
    if (const auto user = parseUserParam(m_context.protocolParam)) {
        // Used as it is, without a digest; serverDecode takes the key from its user table in the
        // same way.
        m_userKey = bytes(user->password);
        m_uid = user->uid;
        return;
    }
    m_userKey = m_context.key;
    m_uid = randomU32();
}

void AuthChain::startCiphers()
{
    // The client's first hash keys RC4 for both directions, each from its start.
    const Bytes key = bytesToKey(
        view(base64(m_userKey) + base64(m_send.lastHash.empty() ? m_recv.lastHash : m_send.lastHash)), 16);
    // RC4 is a stream, so the bytes of a direction must pass through once each and in order.
    m_send.rc4 = makeEvpCipher("RC4", key, {}, true);
    m_recv.rc4 = makeEvpCipher("RC4", key, {}, false);
}

Bytes AuthChain::packAuth(View authData, std::uint32_t uid, View checkHead)
{
    Bytes block(authData.begin(), authData.end());
    // authData has to be 12 bytes, so that these two fields fill one AES block.
    putLe16(block, std::uint16_t(m_context.overhead));
    putLe16(block, 0);
    const Bytes macKey = concat(m_context.iv, m_context.key);
    Bytes out(checkHead.begin(), checkHead.end());
    // The first 8 bytes of this hash are sent. The next 4 mask the uid, and the server recomputes
    // them from the check head.
    m_send.lastHash = hmac(Hash::md5, macKey, checkHead);
    append(out, View(m_send.lastHash).first(8));

    const Bytes aesKey = bytesToKey(view(base64(m_userKey) + std::string(salt())), 16);
    Bytes part;
    putLe32(part, uid ^ le32(m_send.lastHash.data() + 8));
    append(part, aes128CbcZeroIv(aesKey, block, true));
    // This is the starting hash for the server's frames; it covers the masked uid and the AES
    // block, and 4 bytes of it are sent as their MAC.
    m_recv.lastHash = hmac(Hash::md5, m_userKey, part);
    append(out, part);
    append(out, View(m_recv.lastHash).first(4));
    startCiphers();
    return out;
}

Bytes AuthChain::pack(View payload, Direction& dir)
{
    if (!dir.rc4) {
        throw ProtocolError("no data before the auth header");
    }
    Bytes encrypted(payload.begin(), payload.end());
    dir.rc4->apply(encrypted.data(), encrypted.size());
    // This call seeds the generator that then gives the split point of the padding, so it has to
    // come before startPosition.
    const std::size_t padding = paddingLength(encrypted.size(), dir.lastHash, dir.random);
    Bytes frame;
    // The size is masked with two bytes of the previous hash: 0x012C with 0x5A3F goes out as
    // 0x5B13, and the same XOR gives it back.
    putLe16(frame, std::uint16_t(encrypted.size() ^ le16(dir.lastHash.data() + 14)));
    const Bytes pad = randomBytes(padding);
    const std::size_t at = encrypted.empty() ? 0 : startPosition(padding, dir.random);
    frame.insert(frame.end(), pad.begin(), pad.begin() + std::ptrdiff_t(at));
    append(frame, encrypted);
    frame.insert(frame.end(), pad.begin() + std::ptrdiff_t(at), pad.end());
    Bytes macKey = m_userKey;
    putLe32(macKey, dir.id);
    // The full hash becomes the next link of the chain, though just 2 bytes of it are sent; the
    // receiver computes and stores the same value.
    dir.lastHash = hmac(Hash::md5, macKey, frame);
    append(frame, View(dir.lastHash).first(2));
    ++dir.id;
    return frame;
}

void AuthChain::unpack(Bytes& data, Direction& dir, bool stripMss)
{
    // Frames are read with the hash and key that the auth header sets up.
    if (!dir.rc4 || dir.lastHash.size() < 16) {
        throw ProtocolError("frames before the auth header");
    }
    Bytes out;
    std::size_t at = 0;
    while (m_pending.size() - at > 4) {
        const std::uint8_t* p = m_pending.data() + at;
        const std::size_t size = le16(p) ^ le16(dir.lastHash.data() + 14);
        // Works on a copy, so a frame that is still incomplete leaves dir.random as it was for the
        // next try.
        XorShift128Plus random = dir.random;
        const std::size_t padding = paddingLength(size, dir.lastHash, random);
        const std::size_t length = size + padding;
        if (length >= maxFrame) {
            throw ProtocolError("frame length out of range");
        }
        if (length + 4 > m_pending.size() - at) {
            break;
        }
        Bytes macKey = m_userKey;
        putLe32(macKey, dir.id);
        Bytes hash = hmac(Hash::md5, macKey, View(p, length + 2));
        if (!equalMac(hash.data(), p + length + 2, 2)) {
            throw ProtocolError("frame MAC mismatch");
        }
        const std::size_t start = 2 + (size > 0 && padding > 0 ? startPosition(padding, random) : 0);
        dir.random = random;
        const std::size_t before = out.size();
        out.insert(out.end(), p + start, p + start + size);
        // Decrypted only once the frame is complete and its MAC matches, since RC4 cannot step
        // back.
        dir.rc4->apply(out.data() + before, size);
        // The two segment size bytes are dropped after decryption, because the cipher has to move
        // past them too.
        if (stripMss && dir.id == 1) {
            if (size < 2) {
                throw ProtocolError("first frame too short");
            }
            out.erase(out.begin() + std::ptrdiff_t(before), out.begin() + std::ptrdiff_t(before + 2));
        }
        dir.lastHash = std::move(hash);
        ++dir.id;
        at += length + 4;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(at));
    data.swap(out);
}

void AuthChain::clientEncode(Bytes& data)
{
    Bytes out;
    View rest(data);
    if (!m_headerDone) {
        m_headerDone = true;
        chooseUser();
        const std::size_t head = std::min(rest.size(), addressHeaderSize(rest, 30) + randomU32() % 32);
        const Bytes authData = m_context.shared->nextAuthData();
        out = packAuth(authData, m_uid, randomBytes(4));
        append(out, pack(rest.first(head), m_send));
        rest = rest.subspan(head);
    }
    while (!rest.empty()) {
        const View chunk = rest.first(std::min(rest.size(), m_unit));
        append(out, pack(chunk, m_send));
        rest = rest.subspan(chunk.size());
    }
    data.swap(out);
}

void AuthChain::clientDecode(Bytes& data)
{
    append(m_pending, data);
    unpack(data, m_recv, true);
}

void AuthChain::serverEncode(Bytes& data)
{
    Bytes out;
    Bytes first;
    View rest(data);
    if (m_send.id == 1) {
        // The first frame tells the client our segment size.
        const std::size_t mss = std::min<std::size_t>(m_context.tcpMss, 1500);
        putLe16(first, std::uint16_t(mss));
        append(first, rest);
        rest = first;
        // With an mss of 1460 a chunk holds 1456 bytes, so 2000 bytes of data plus the 2 size
        // bytes become chunks of 1456 and 546.
        m_unit = mss - 4;
    }
    // Runs at least once, so an empty write still sends a frame.
    do {
        const View chunk = rest.first(std::min(rest.size(), m_unit));
        append(out, pack(chunk, m_send));
        rest = rest.subspan(chunk.size());
    } while (!rest.empty());
    data.swap(out);
}

bool AuthChain::serverDecode(Bytes& data)
{
    append(m_pending, data);
    data.clear();
    if (m_headerDone) {
        unpack(data, m_recv, false);
        return false;
    }
    const Bytes macKey = concat(m_context.iv, m_context.key);
    const Bytes& buf = m_pending;
    if (buf.size() >= 7) {
        // The MAC is compared as far as it has arrived: 3 bytes when 7 are there, all 8 from 12
        // on.
        const std::size_t n = std::min<std::size_t>(buf.size(), 12) - 4;
        if (!equalMac(hmac(Hash::md5, macKey, View(buf.data(), 4)).data(), buf.data() + 4, n)) {
            throw ProtocolError("auth check bytes mismatch (wrong password or protocol)");
        }
    }
    if (buf.size() < 36) {
        return false;
    }
    Bytes clientHash = hmac(Hash::md5, macKey, View(buf.data(), 4));
    // The uid is unmasked first, since it picks the key for the header MAC check below.
    const std::uint32_t uid = le32(buf.data() + 12) ^ le32(clientHash.data() + 8);
    if (m_context.shared->users.empty()) {
        m_userKey = m_context.key;
    } else if (auto it = m_context.shared->users.find(uid); it != m_context.shared->users.end()) {
        m_userKey = bytes(it->second);
    } else {
        throw ProtocolError("unknown user");
    }
    Bytes serverHash = hmac(Hash::md5, m_userKey, View(buf.data() + 12, 20));
    if (!equalMac(serverHash.data(), buf.data() + 32, 4)) {
        throw ProtocolError("auth header MAC mismatch");
    }
    const Bytes aesKey = bytesToKey(view(base64(m_userKey) + std::string(salt())), 16);
    const auto head = aes128CbcZeroIv(aesKey, View(buf.data() + 16, 16), false);
    const std::int32_t drift = std::int32_t(le32(head.data()) - m_context.shared->now());
    if (drift < -86400 || drift > 86400) {
        throw ProtocolError("auth time out of range");
    }
    // Mirrors the client, where the same two hashes sit in m_send and m_recv the other way round.
    m_recv.lastHash = std::move(clientHash);
    m_send.lastHash = std::move(serverHash);
    {
        // RC4 is keyed from the client's hash, which the receive side holds here.
        const Bytes key = bytesToKey(view(base64(m_userKey) + base64(m_recv.lastHash)), 16);
        m_send.rc4 = makeEvpCipher("RC4", key, {}, true);
        m_recv.rc4 = makeEvpCipher("RC4", key, {}, false);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + 36);
    m_headerDone = true;
    unpack(data, m_recv, false);
    return false;
}

} // namespace pelarin::ssr
