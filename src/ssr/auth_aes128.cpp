/*
 * Implements both ends of a framed protocol: the client's first write becomes an authenticated
 * header packet, and what follows is cut into frames with two MACs. The header settles m_userKey
 * on each end, and packData and unpackFrames key their MACs with it plus a counter, so frames must
 * be handled in order with none skipped. Incoming bytes collect in m_pending until a whole header
 * or frame is there, and a failed check throws ProtocolError.
 */
#include "auth_aes128.h"

#include <charconv>
#include <cstring>

namespace pelarin::ssr {

namespace {
// A full chunk gets at most 31 padding bytes and 9 of framing: 8100 + 31 + 9 = 8140, below the
// maxFrame limit that the receiver enforces.
constexpr std::size_t unitLength = 8100;
constexpr std::size_t maxFrame = 8192;

Bytes cut(Bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

Bytes concat(View a, View b)
{
    Bytes out(a.begin(), a.end());
    append(out, b);
    return out;
}
} // namespace

AuthAes128::AuthAes128(Context& context, Hash hash)
    : m_context(context)
    , m_hash(hash)
{
}

std::string_view AuthAes128::salt() const
{
    return m_hash == Hash::md5 ? "auth_aes128_md5" : "auth_aes128_sha1";
}

void AuthAes128::chooseUser()
{
    if (const auto user = parseUserParam(m_context.protocolParam)) {
        // The server derives the same digest from its user table, so both places must change
        // together.
        m_userKey = digest(m_hash, view(user->password));
        m_uid = user->uid;
        return;
    }
    m_userKey = m_context.key;
    m_uid = randomU32();
}

Bytes AuthAes128::randomPadding(std::size_t payload) const
{
    std::size_t n = 0;
    if (payload >= 1300) {
        n = randomU32() % 32;
    } else {
        // The divisor cannot be zero, as payload is below 1300 here: 1299 gives 1 and so no
        // padding, 1000 gives 0 to 299 bytes, and 100 gives 0 to 511.
        n = randomU32() % std::min<std::size_t>(1300 - payload, 512);
    }
    return randomBytes(n);
}

Bytes AuthAes128::packData(View payload, View padding)
{
    Bytes frame;
    // The size field before the padding takes 1 byte, or 3 from 128 bytes of padding on, and
    // counts itself. With 10 bytes of padding and 100 of payload, length is 119 and the field
    // holds 11; the receiver finds the payload at 11 + 4 = 15.
    const std::size_t length =
        2 + 2 + padding.size() + 1 + (padding.size() >= 128 ? 2 : 0) + payload.size() + 4;
    Bytes macKey = m_userKey;
    putLe32(macKey, m_packId);
    putLe16(frame, std::uint16_t(length));
    // The length has its own MAC, so the receiver can check it before waiting for the rest.
    append(frame, cut(hmac(m_hash, macKey, frame), 2));
    if (padding.size() < 128) {
        frame.push_back(std::uint8_t(padding.size() + 1));
    } else {
        frame.push_back(255);
        putLe16(frame, std::uint16_t(padding.size() + 3));
    }
    append(frame, padding);
    append(frame, payload);
    append(frame, cut(hmac(m_hash, macKey, frame), 4));
    ++m_packId;
    return frame;
}

Bytes AuthAes128::packAuth(View payload, View authData, std::uint32_t uid, View checkByte, View randomPad)
{
    // The 7 is the check byte with its 6 MAC bytes; then come the uid, one AES block and their
    // MAC. authData has to be 12 bytes, so that the two sizes below fill the block to 16.
    const std::size_t length = 7 + 4 + 16 + 4 + payload.size() + randomPad.size() + 4;
    Bytes block(authData.begin(), authData.end());
    putLe16(block, std::uint16_t(length));
    putLe16(block, std::uint16_t(randomPad.size()));
    const Bytes aesKey = bytesToKey(view(base64(m_userKey) + std::string(salt())), 16);
    const auto encrypted = aes128CbcZeroIv(aesKey, block, true);

    const Bytes macKey = concat(m_context.iv, m_context.key);
    Bytes out(checkByte.begin(), checkByte.end());
    // Keyed without the user key, so the server can check this part before it knows the user.
    append(out, cut(hmac(m_hash, macKey, checkByte), 6));
    Bytes part;
    putLe32(part, uid);
    append(part, encrypted);
    append(part, cut(hmac(m_hash, macKey, part), 4));
    append(out, part);
    append(out, randomPad);
    append(out, payload);
    append(out, cut(hmac(m_hash, m_userKey, out), 4));
    return out;
}

void AuthAes128::clientEncode(Bytes& data)
{
    Bytes out;
    View rest(data);
    // The header goes out on the first call even when data is empty. It carries the first head
    // bytes, and the rest follows as frames.
    if (!m_headerDone) {
        m_headerDone = true;
        chooseUser();
        const std::size_t head = std::min(rest.size(), addressHeaderSize(rest, 30) + randomU32() % 32);
        const Bytes authData = m_context.shared->nextAuthData();
        const std::size_t padLength = randomU32() % (head > 400 ? 512 : 1024);
        out = packAuth(rest.first(head), authData, m_uid, randomBytes(1), randomBytes(padLength));
        rest = rest.subspan(head);
    }
    while (!rest.empty()) {
        const View chunk = rest.first(std::min(rest.size(), unitLength));
        append(out, packData(chunk, randomPadding(chunk.size())));
        rest = rest.subspan(chunk.size());
    }
    data.swap(out);
}

void AuthAes128::serverEncode(Bytes& data)
{
    Bytes out;
    View rest(data);
    while (!rest.empty()) {
        const View chunk = rest.first(std::min(rest.size(), unitLength));
        append(out, packData(chunk, randomPadding(chunk.size())));
        rest = rest.subspan(chunk.size());
    }
    data.swap(out);
}

void AuthAes128::unpackFrames(Bytes& data)
{
    Bytes out;
    std::size_t at = 0;
    while (m_pending.size() - at > 4) {
        const std::uint8_t* p = m_pending.data() + at;
        Bytes macKey = m_userKey;
        putLe32(macKey, m_recvId);
        if (!equalMac(hmac(m_hash, macKey, View(p, 2)).data(), p + 2, 2)) {
            throw ProtocolError("frame length MAC mismatch");
        }
        const std::size_t length = le16(p);
        // A minimum of 7 keeps the reads of p[4] and of the 16-bit size behind it inside the
        // frame.
        if (length >= maxFrame || length < 7) {
            throw ProtocolError("frame length out of range");
        }
        if (length > m_pending.size() - at) {
            // m_recvId has not moved, so the next call checks this frame again with the same key.
            break;
        }
        if (!equalMac(hmac(m_hash, macKey, View(p, length - 4)).data(), p + length - 4, 4)) {
            throw ProtocolError("frame MAC mismatch");
        }
        ++m_recvId;
        std::size_t start = p[4] < 255 ? p[4] + 4u : le16(p + 5) + 4u;
        if (start > length - 4) {
            throw ProtocolError("frame padding out of range");
        }
        out.insert(out.end(), p + start, p + length - 4);
        at += length;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(at));
    data.swap(out);
}

void AuthAes128::clientDecode(Bytes& data)
{
    append(m_pending, data);
    unpackFrames(data);
}

bool AuthAes128::serverDecode(Bytes& data)
{
    append(m_pending, data);
    data.clear();
    if (m_headerDone) {
        unpackFrames(data);
        return false;
    }
    const Bytes macKey = concat(m_context.iv, m_context.key);
    const Bytes& buf = m_pending;
    // With 2 or 3 bytes, the 1 or 2 MAC bytes present are compared, and from 7 on all 6; with 4 to
    // 6 the code waits.
    if (buf.size() >= 7 || buf.size() == 2 || buf.size() == 3) {
        const std::size_t n = std::min<std::size_t>(buf.size(), 7) - 1;
        if (!equalMac(hmac(m_hash, macKey, View(buf.data(), 1)).data(), buf.data() + 1, n)) {
            throw ProtocolError("auth check byte mismatch (wrong password or protocol)");
        }
    }
    if (buf.size() < 31) {
        return false;
    }
    if (!equalMac(hmac(m_hash, macKey, View(buf.data() + 7, 20)).data(), buf.data() + 27, 4)) {
        throw ProtocolError("auth header MAC mismatch");
    }
    const std::uint32_t uid = le32(buf.data() + 7);
    if (m_context.shared->users.empty()) {
        m_userKey = m_context.key;
    } else if (auto it = m_context.shared->users.find(uid); it != m_context.shared->users.end()) {
        m_userKey = digest(m_hash, view(it->second));
    } else {
        throw ProtocolError("unknown user");
    }
    const Bytes aesKey = bytesToKey(view(base64(m_userKey) + std::string(salt())), 16);
    const auto head = aes128CbcZeroIv(aesKey, View(buf.data() + 11, 16), false);
    const std::size_t length = le16(head.data() + 12);
    const std::size_t padLength = le16(head.data() + 14);
    // Keeps the payload range below from running backwards: 31 header bytes, the padding and 4 MAC
    // bytes must fit.
    if (length < 31 + padLength + 4 || length >= 65536) {
        throw ProtocolError("auth header length out of range");
    }
    if (buf.size() < length) {
        return false;
    }
    if (!equalMac(hmac(m_hash, m_userKey, View(buf.data(), length - 4)).data(), buf.data() + length - 4, 4)) {
        throw ProtocolError("auth packet MAC mismatch");
    }
    // The difference is taken as signed, so it holds across a wrap of the 32-bit time: 5 against
    // 0xFFFFFFFB is a drift of 10.
    const std::int32_t drift = std::int32_t(le32(head.data()) - m_context.shared->now());
    if (drift < -86400 || drift > 86400) {
        throw ProtocolError("auth time out of range");
    }
    Bytes payload(buf.begin() + std::ptrdiff_t(31 + padLength), buf.begin() + std::ptrdiff_t(length - 4));
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(length));
    m_headerDone = true;
    Bytes more;
    // Frames that came in behind the header are decoded in this same call.
    unpackFrames(more);
    append(payload, more);
    data.swap(payload);
    return false;
}

} // namespace pelarin::ssr
