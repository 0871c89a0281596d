#!/usr/bin/env python3
"""Prints the fixed vectors of tst_ssr_vectors.cpp, computed independently of
the C++ code: hashlib/hmac for the MACs, the openssl command for AES."""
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
