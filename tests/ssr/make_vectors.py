#!/usr/bin/env python3
"""Prints the fixed vectors of tst_ssr_vectors.cpp, computed independently of
the C++ code: hashlib/hmac for the MACs, the openssl command for AES, python3's
cryptography package (Debian: python3-cryptography) for HKDF, AES-GCM and
ChaCha20-Poly1305, and RC4 and HChaCha20 written out here."""
import hashlib, hmac, struct, subprocess


def bytes_to_key(password, n):
    out, prev = b'', b''
    while len(out) < n:
        prev = hashlib.md5(prev + password).digest()
        out += prev
    return out[:n]


def aes_block(key, block):
    return subprocess.run(['openssl', 'enc', '-aes-128-ecb', '-nopad', '-K', key.hex()],
                          input=block, capture_output=True, check=True).stdout


def b64(b):
    import base64
    return base64.b64encode(b)


def xorshift_seed_len(h, length):
    b = bytearray((h + b'\0' * 16)[:16])
    b[0:2] = struct.pack('<H', length)
    v = [struct.unpack('<Q', b[:8])[0], struct.unpack('<Q', b[8:])[0]]
    for _ in range(4):
        xs_next(v)
    return v


def xs_next(v):
    m = (1 << 64) - 1
    x, y = v
    v[0] = y
    x ^= (x << 23) & m
    x ^= y ^ (x >> 17) ^ (y >> 26)
    v[1] = x
    return (x + y) & m


print('key dev-node-1/32', bytes_to_key(b'dev-node-1', 32).hex())

# auth_aes128_md5 frame: user "7:secret", pack id 1, payload "hello", padding 00 01 02
uk = hashlib.md5(b'secret').digest()
mk = uk + struct.pack('<I', 1)
body = bytes([4]) + b'\x00\x01\x02' + b'hello'
length = 4 + len(body) + 4
f = struct.pack('<H', length)
f += hmac.new(mk, f, hashlib.md5).digest()[:2] + body
f += hmac.new(mk, f, hashlib.md5).digest()[:4]
print('aes128_md5 frame', f.hex())

# auth_aes128_sha1 first packet: key of "pw" for aes-128-ctr, IV 00..0f, user "7:secret"
key = bytes_to_key(b'pw', 16)
iv = bytes(range(16))
uk = hashlib.sha1(b'secret').digest()
payload = b'\x01\x7f\x00\x00\x01\x00\x50'
pad = b'\xee\xee'
auth = struct.pack('<I', 0x5F000000) + b'abcd' + struct.pack('<I', 7)
total = 7 + 4 + 16 + 4 + len(payload) + len(pad) + 4
block = auth + struct.pack('<HH', total, len(pad))
enc = aes_block(bytes_to_key(b64(uk) + b'auth_aes128_sha1', 16), block)
macKey = iv + key
check = b'\xab' + hmac.new(macKey, b'\xab', hashlib.sha1).digest()[:6]
part = struct.pack('<I', 7) + enc
part += hmac.new(macKey, part, hashlib.sha1).digest()[:4]
pkt = check + part + pad + payload
pkt += hmac.new(uk, pkt, hashlib.sha1).digest()[:4]
print('aes128_sha1 auth', pkt.hex())

# auth_chain_a header: same key and IV, user "7:secret", check head 01 02 03 04
uk = b'secret'
head = b'\x01\x02\x03\x04'
client_hash = hmac.new(macKey, head, hashlib.md5).digest()
block = auth + struct.pack('<HH', 4, 0)
enc = aes_block(bytes_to_key(b64(uk) + b'auth_chain_a', 16), block)
part = struct.pack('<I', 7 ^ struct.unpack('<I', client_hash[8:12])[0]) + enc
server_hash = hmac.new(uk, part, hashlib.md5).digest()
print('chain_a auth', (head + client_hash[:8] + part + server_hash[:4]).hex())


def chain_a_padding(size, h):
    if size > 1440:
        return 0
    v = xorshift_seed_len(h, size)
    n = xs_next(v)
    if size > 1300:
        return n % 31
    if size > 900:
        return n % 127
    if size > 400:
        return n % 521
    return n % 1021


h = bytes(range(16))
print('chain_a padding', [chain_a_padding(s, h) for s in (0, 10, 500, 1000, 1400, 1441)])

# auth_chain_b size lists from the key of "pw" for aes-128-ctr
v = [struct.unpack('<Q', key[:8])[0], struct.unpack('<Q', key[8:16])[0]]
l1 = sorted(xs_next(v) % 2340 % 2040 % 1440 for _ in range(xs_next(v) % 8 + 4))
l2 = sorted(xs_next(v) % 2340 % 2040 % 1440 for _ in range(xs_next(v) % 16 + 8))
print('chain_b lists', l1, l2)

# tls1.2_ticket_auth random: time 0x5F000000, 18 bytes 0x11, client id 32 x 0x22
rnd = struct.pack('>I', 0x5F000000) + b'\x11' * 18
print('tls random', (rnd + hmac.new(key + b'\x22' * 32, rnd, hashlib.sha1).digest()[:10]).hex())


# ---- node -> client: what a node sends, which the client must read back ----


def rc4(key, data):
    S = list(range(256))
    j = 0
    for i in range(256):
        j = (j + S[i] + key[i % len(key)]) & 255
        S[i], S[j] = S[j], S[i]
    i = j = 0
    out = bytearray()
    for b in data:
        i = (i + 1) & 255
        j = (j + S[i]) & 255
        S[i], S[j] = S[j], S[i]
        out.append(b ^ S[(S[i] + S[j]) & 255])
    return bytes(out)


def aes128_frame(h, uk, pack_id, payload, pad):
    mk = uk + struct.pack('<I', pack_id)
    if len(pad) < 128:
        body = bytes([len(pad) + 1]) + pad
    else:
        body = b'\xff' + struct.pack('<H', len(pad) + 3) + pad
    f = struct.pack('<H', 4 + len(body) + len(payload) + 4)
    f += hmac.new(mk, f, h).digest()[:2] + body + payload
    return f + hmac.new(mk, f, h).digest()[:4]


# auth_aes128_sha1, user "7:secret": two frames from the node, the second with
# 130 padding bytes (the long padding form).
uk = hashlib.sha1(b'secret').digest()
print('aes128_sha1 node frames', (aes128_frame(hashlib.sha1, uk, 1, b'first', b'\x55' * 3) +
                                  aes128_frame(hashlib.sha1, uk, 2, b'second', b'\x66' * 130)).hex())


def chain_b_padding(size, h, l1, l2, overhead):
    if size >= 1440:
        return 0, None
    v = xorshift_seed_len(h, size)
    want = size + overhead
    pos = next((i for i, x in enumerate(l1) if x >= want), len(l1))
    final = pos + xs_next(v) % len(l1)
    if final < len(l1):
        return l1[final] - want, v
    pos = next((i for i, x in enumerate(l2) if x >= want), len(l2))
    final = pos + xs_next(v) % len(l2)
    if final < len(l2):
        return l2[final] - want, v
    if final < pos + len(l2) - 1:
        return 0, v
    n = xs_next(v)
    return (n % 31 if size > 1300 else n % 127 if size > 900 else n % 521 if size > 400 else n % 1021), v


def chain_a_padding_v(size, h):
    if size > 1440:
        return 0, None
    v = xorshift_seed_len(h, size)
    n = xs_next(v)
    return (n % 31 if size > 1300 else n % 127 if size > 900 else n % 521 if size > 400 else n % 1021), v


def chain_node_frames(variant_b, payloads):
    """The node's first frames after the header vector above (user "7:secret",
    check head 01 02 03 04): the first carries the segment size (1460)."""
    uk = b'secret'
    salt = b'auth_chain_b' if variant_b else b'auth_chain_a'
    client_hash = hmac.new(macKey, head, hashlib.md5).digest()
    block = auth + struct.pack('<HH', 4, 0)
    enc = aes_block(bytes_to_key(b64(uk) + salt, 16), block)
    part = struct.pack('<I', 7 ^ struct.unpack('<I', client_hash[8:12])[0]) + enc
    last = hmac.new(uk, part, hashlib.md5).digest()
    stream_key = bytes_to_key(b64(uk) + b64(client_hash), 16)
    S_out = b''
    plain = struct.pack('<H', 1460) + payloads[0]
    chunks = [plain] + payloads[1:]
    enc_all = rc4(stream_key, b''.join(chunks))
    at = 0
    for pack_id, chunk in enumerate(chunks, 1):
        e = enc_all[at:at + len(chunk)]
        at += len(chunk)
        if variant_b:
            padding, v = chain_b_padding(len(e), last, l1, l2, 4)
        else:
            padding, v = chain_a_padding_v(len(e), last)
        pad = bytes((0xa0 + i) & 255 for i in range(padding))
        pos = xs_next(v) % 8589934609 % padding if padding > 0 and len(e) > 0 else 0
        f = struct.pack('<H', len(e) ^ struct.unpack('<H', last[14:16])[0]) + pad[:pos] + e + pad[pos:]
        last = hmac.new(uk + struct.pack('<I', pack_id), f, hashlib.md5).digest()
        S_out += f + last[:2]
    return S_out


# RC4 keeps running across frames, so the frames are cut from one keystream.
print('chain_a node frames', chain_node_frames(False, [b'node says hi', b'x' * 500]).hex())
print('chain_b node frames', chain_node_frames(True, [b'node says hi', b'x' * 500]).hex())

# tls1.2_ticket_auth ServerHello, ChangeCipherSpec, Finished, then one
# application data record, for client id 32 x 0x22 and the key of "pw".
cid = b'\x22' * 32
tkey = key + cid
rnd = struct.pack('>I', 0x5F000000) + b'\x33' * 18
hello_body = b'\x03\x03' + rnd + hmac.new(tkey, rnd, hashlib.sha1).digest()[:10] + b'\x20' + cid + \
    bytes.fromhex('c02f000005ff01000100')
msg = b'\x02\x00' + struct.pack('>H', len(hello_body)) + hello_body
out = b'\x16\x03\x03' + struct.pack('>H', len(msg)) + msg
out += b'\x14\x03\x03\x00\x01\x01'
out += b'\x16\x03\x03\x00\x20' + b'\x44' * 22
out += hmac.new(tkey, out, hashlib.sha1).digest()[:10]
out += b'\x17\x03\x03\x00\x05' + b'tls!!'
print('tls node handshake', out.hex())

# ---- AEAD ciphers of plain Shadowsocks ----
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305


def hchacha20(k, n16):
    def rotl(v, c):
        return ((v << c) & 0xffffffff) | (v >> (32 - c))

    def qr(s, a, b, c, d):
        s[a] = (s[a] + s[b]) & 0xffffffff; s[d] = rotl(s[d] ^ s[a], 16)
        s[c] = (s[c] + s[d]) & 0xffffffff; s[b] = rotl(s[b] ^ s[c], 12)
        s[a] = (s[a] + s[b]) & 0xffffffff; s[d] = rotl(s[d] ^ s[a], 8)
        s[c] = (s[c] + s[d]) & 0xffffffff; s[b] = rotl(s[b] ^ s[c], 7)

    s = list(struct.unpack('<4I', b'expand 32-byte k') + struct.unpack('<8I', k) + struct.unpack('<4I', n16))
    for _ in range(10):
        qr(s, 0, 4, 8, 12); qr(s, 1, 5, 9, 13); qr(s, 2, 6, 10, 14); qr(s, 3, 7, 11, 15)
        qr(s, 0, 5, 10, 15); qr(s, 1, 6, 11, 12); qr(s, 2, 7, 8, 13); qr(s, 3, 4, 9, 14)
    return struct.pack('<8I', *(s[0:4] + s[12:16]))


class XChaCha20Poly1305:
    def __init__(self, k):
        self.k = k

    def encrypt(self, nonce, data, ad):
        return ChaCha20Poly1305(hchacha20(self.k, nonce[:16])).encrypt(b'\0' * 4 + nonce[16:], data, ad)


aead_methods = [('aes-128-gcm', 16, 16, 12, AESGCM), ('aes-192-gcm', 24, 24, 12, AESGCM),
                ('aes-256-gcm', 32, 32, 12, AESGCM), ('chacha20-ietf-poly1305', 32, 32, 12, ChaCha20Poly1305),
                ('xchacha20-ietf-poly1305', 32, 32, 24, XChaCha20Poly1305)]
for name, key_len, salt_len, nonce_len, cls in aead_methods:
    master = bytes_to_key(b'aead-pw', key_len)
    salt = bytes(range(salt_len))
    sub = HKDF(algorithm=hashes.SHA1(), length=key_len, salt=salt, info=b'ss-subkey').derive(master)
    a = cls(sub)
    n = 0
    wire = b''
    # Two chunks: "hello" then "world!", so the nonce runs 0, 1, 2, 3.
    for payload in (b'hello', b'world!'):
        for piece in (struct.pack('>H', len(payload)), payload):
            wire += a.encrypt(n.to_bytes(nonce_len, 'little'), piece, None)
            n += 1
    print('aead', name, 'subkey', sub.hex(), 'chunks', wire.hex())
# The nonce counter carries from byte to byte: 255 more chunks after the first.
master = bytes_to_key(b'aead-pw', 32)
sub = HKDF(algorithm=hashes.SHA1(), length=32, salt=bytes(32), info=b'ss-subkey').derive(master)
print('aead carry', ChaCha20Poly1305(sub).encrypt((256).to_bytes(12, 'little'), b'\x00\x01', None).hex())
