// Fixed vectors for the pieces of the protocol that can be fixed. The expected
// values come from make_vectors.py (hashlib, hmac and the openssl command),
// not from this code.
#include "auth_aes128.h"
#include "auth_chain.h"
#include "cipher.h"
#include "crypto.h"
#include "obfs_http.h"
#include "obfs_tls.h"

#include <gtest/gtest.h>

using namespace pelarin::ssr;

namespace {

struct Fixture : ::testing::Test {
    void SetUp() override { initCrypto(); }
    Shared shared;
    Context context(std::string_view password, std::size_t keyLength, std::string param = {})
    {
        Context c;
        c.key = bytesToKey(view(password), keyLength);
        for (std::uint8_t i = 0; i < 16; ++i) {
            c.iv.push_back(i);
        }
        c.protocolParam = std::move(param);
        c.shared = &shared;
        return c;
    }
};

Bytes authData()
{
    Bytes out;
    putLe32(out, 0x5F000000);
    append(out, view("abcd"));
    putLe32(out, 7);
    return out;
}

} // namespace

TEST_F(Fixture, KeyDerivationIsOpenSslBytesToKey)
{
    // openssl enc -aes-256-cfb -k dev-node-1 -nosalt -md md5 -P
    EXPECT_EQ(toHex(bytesToKey(view("dev-node-1"), 32)),
              "455614b0554bc070fce64084255a69b8a5fea9053351630746d7da73a475bd08");
    EXPECT_EQ(toHex(bytesToKey(view("dev-node-1"), 16)), "455614b0554bc070fce64084255a69b8");
}

TEST_F(Fixture, AuthAes128FrameCarriesLengthAndTailMacs)
{
    Context c = context("pw", 16, "7:secret");
    AuthAes128 p(c, Hash::md5);
    p.chooseUser();
    EXPECT_EQ(p.uid(), 7u);
    EXPECT_EQ(toHex(p.packData(view("hello"), Bytes{0, 1, 2})), "1100b74e0400010268656c6c6f59a9a217");
}

TEST_F(Fixture, AuthAes128FirstPacketWithFixedKeyAndIv)
{
    Context c = context("pw", 16, "7:secret");
    AuthAes128 p(c, Hash::sha1);
    p.chooseUser();
    const Bytes payload{1, 0x7f, 0, 0, 1, 0, 0x50};
    EXPECT_EQ(toHex(p.packAuth(payload, authData(), p.uid(), Bytes{0xab}, Bytes{0xee, 0xee})),
              "ab5a08dd7428c507000000ddbdec3bd16d69655ce7ef1f778adfba1c37878aeeee017f000001005058eb1f44");
}

TEST_F(Fixture, AuthChainHeaderWithFixedKeyAndIv)
{
    Context c = context("pw", 16, "7:secret");
    c.overhead = 4;
    AuthChain p(c, false);
    p.chooseUser();
    EXPECT_EQ(toHex(p.userKey()), toHex(view("secret")));
    EXPECT_EQ(toHex(p.packAuth(authData(), p.uid(), Bytes{1, 2, 3, 4})),
              "01020304bfb2edfd4669c4400520e28b0963aa9c003777ab9f6ea93e31a6d55e1b868ef3");
}

TEST_F(Fixture, AuthChainPaddingFollowsTheSharedGenerator)
{
    Context c = context("pw", 16);
    AuthChain a(c, false);
    Bytes hash;
    for (std::uint8_t i = 0; i < 16; ++i) {
        hash.push_back(i);
    }
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 484},    {10, 851}, {500, 103},
                                                         {1000, 114}, {1400, 4}, {1441, 0}};
    for (const auto& [size, padding] : cases) {
        XorShift128Plus random;
        EXPECT_EQ(a.paddingLength(size, hash, random), padding) << "size " << size;
    }
}

TEST_F(Fixture, AuthChainBDrawsItsSizeListsFromTheKey)
{
    Context c = context("pw", 16);
    AuthChain b(c, true);
    EXPECT_EQ(b.sizeList(), (std::vector<int>{0, 36, 44, 114, 135, 166, 480, 849, 1162, 1281}));
    EXPECT_EQ(b.sizeList2(), (std::vector<int>{13,  87,  87,  109, 124, 157, 209, 247, 287, 340,  426, 437,
                                               464, 541, 677, 728, 752, 766, 834, 860, 950, 1210, 1252}));
}

TEST_F(Fixture, TlsRandomCarriesTimeAndMac)
{
    Context c = context("pw", 16);
    TlsTicketObfs tls(c);
    EXPECT_EQ(toHex(tls.authRandom(0x5F000000, Bytes(18, 0x11), Bytes(32, 0x22))),
              "5f000000111111111111111111111111111111111111fedb40eb979921c74ddf");
}

TEST_F(Fixture, TlsClientHelloFraming)
{
    Context c = context("pw", 16);
    TlsTicketObfs tls(c);
    const Bytes hello = tls.clientHello(Bytes(32, 0x33), "cdn.example.com", Bytes(128, 0x44));
    // Record header, then a ClientHello whose 24-bit length covers the rest.
    ASSERT_GT(hello.size(), 100u);
    EXPECT_EQ(toHex(View(hello).first(3)), "160301");
    EXPECT_EQ(be16(hello.data() + 3), hello.size() - 5);
    EXPECT_EQ(hello[5], 1);
    EXPECT_EQ(hello[6], 0);
    EXPECT_EQ(be16(hello.data() + 7), hello.size() - 9);
    EXPECT_EQ(toHex(View(hello).subspan(9, 2)), "0303");
    EXPECT_EQ(hello[43], 32); // session id length; the client id follows
    EXPECT_EQ(Bytes(hello.begin() + 44, hello.begin() + 76), shared.tlsClientId);
    const std::string text(hello.begin(), hello.end());
    EXPECT_NE(text.find(std::string("\x00\x12\x00\x00\x0f", 5) + "cdn.example.com"), std::string::npos);
}

TEST_F(Fixture, HttpSimpleRequestCarriesTheHeadAsEscapes)
{
    Context c = context("pw", 16);
    c.port = 8383;
    HttpObfs simple(c, false);
    const Bytes request = simple.request(Bytes{0x01, 0xab, 0xff}, "cdn.example.com", "UA", "");
    EXPECT_EQ(std::string(request.begin(), request.end()),
              "GET /%01%ab%ff HTTP/1.1\r\nHost: cdn.example.com:8383\r\nUser-Agent: UA\r\n"
              "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
              "Accept-Language: en-US,en;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n"
              "DNT: 1\r\nConnection: keep-alive\r\n\r\n");
    c.obfsParam = "a.example#X-Custom: 1\\nX-Other: 2";
    HttpObfs post(c, true);
    const Bytes custom = post.request(Bytes{0x10}, "a.example", "UA", "B");
    EXPECT_EQ(std::string(custom.begin(), custom.end()),
              "POST /%10 HTTP/1.1\r\nHost: a.example:8383\r\nX-Custom: 1\r\nX-Other: 2\r\n\r\n");
}

TEST_F(Fixture, StreamCiphersMatchOpenSslForAes)
{
    // aes-128-cfb of zeros under a fixed key and IV, against the openssl command's output.
    const Bytes key = fromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes iv = fromHex("0f0e0d0c0b0a09080706050403020100");
    auto cfb = makeEvpCipher("aes-128-cfb", key, iv, true);
    Bytes data(20, 0);
    cfb->apply(data.data(), 7); // split calls must not matter
    cfb->apply(data.data() + 7, 13);
    EXPECT_EQ(toHex(data), toHex(fromHex("20a9f992b44c5be8041ffcdc6cae996ae40e2d6f")));
}
