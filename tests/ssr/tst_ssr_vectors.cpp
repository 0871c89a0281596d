// Fixed vectors for the pieces of the protocol that can be fixed. The expected
// values come from make_vectors.py (hashlib, hmac and the openssl command),
// not from this code.
#include "auth_aes128.h"
#include "auth_chain.h"
#include "cipher.h"
#include "context.h"
#include "crypto.h"
#include "obfs_http.h"
#include "obfs_tls.h"

#include <gtest/gtest.h>

using namespace pelarin::ssr;

namespace {

// Each test gets its own Shared. Every Context made here holds a pointer to it, so what one object
// stores there is seen by the others in the same test, and no Context may outlive the fixture.
struct Fixture : ::testing::Test {
    // Runs before each test, so initCrypto has to stand repeated calls in one process.
    void SetUp() override { initCrypto(); }
    Shared shared;
    // Builds a context in which nothing is random. The expected bytes in the tests depend on both
    // the key and the IV, so a change to either one here invalidates them.
    Context context(std::string_view password, std::size_t keyLength, std::string param = {})
    {
        Context c;
        c.key = bytesToKey(view(password), keyLength);
        // The IV is 00 01 02 ... 0f, 16 bytes whatever keyLength is.
        for (std::uint8_t i = 0; i < 16; ++i) {
            c.iv.push_back(i);
        }
        c.protocolParam = std::move(param);
        c.shared = &shared;
        return c;
    }
};

// Makes a constant 12-byte block: two 32-bit values with four raw characters between them. The
// header tests encrypt it and compute MACs over the result, so it must stay as it is for their
// expected values to hold.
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
    // The derivation chains MD5 digests of 16 bytes. A 32-byte key takes two of them and a 16-byte
    // key just the first, which is why this value is the first half of the one above.
    EXPECT_EQ(toHex(bytesToKey(view("dev-node-1"), 16)), "455614b0554bc070fce64084255a69b8");
}

TEST_F(Fixture, AuthAes128FrameCarriesLengthAndTailMacs)
{
    // The parameter has the form "user:key". chooseUser takes it apart, so it comes before uid()
    // and before packing.
    Context c = context("pw", 16, "7:secret");
    AuthAes128 p(c, Hash::md5);
    p.chooseUser();
    EXPECT_EQ(p.uid(), 7u);
    // Traced: 1100 is the little-endian total of 17 bytes, b74e the MAC of the length, 04 the
    // padding size counting itself, 00 01 02 the padding given, then "hello" and a 4-byte MAC at
    // the tail. 2 + 2 + 4 + 5 + 4 = 17.
    EXPECT_EQ(toHex(p.packData(view("hello"), Bytes{0, 1, 2})), "1100b74e0400010268656c6c6f59a9a217");
}

TEST_F(Fixture, AuthAes128FirstPacketWithFixedKeyAndIv)
{
    Context c = context("pw", 16, "7:secret");
    AuthAes128 p(c, Hash::sha1);
    p.chooseUser();
    const Bytes payload{1, 0x7f, 0, 0, 1, 0, 0x50};
    // In the result ab is the leading random byte, 07000000 the user id in clear, eeee the padding
    // and 017f0000010050 the payload, followed by a 4-byte MAC. The 12 bytes of authData do not
    // show, because they travel encrypted. The whole is 44 bytes.
    EXPECT_EQ(toHex(p.packAuth(payload, authData(), p.uid(), Bytes{0xab}, Bytes{0xee, 0xee})),
              "ab5a08dd7428c507000000ddbdec3bd16d69655ce7ef1f778adfba1c37878aeeee017f000001005058eb1f44");
}

TEST_F(Fixture, AuthChainHeaderWithFixedKeyAndIv)
{
    Context c = context("pw", 16, "7:secret");
    c.overhead = 4;
    AuthChain p(c, false);
    p.chooseUser();
    // The user key is the text after the colon, byte for byte, with no hash applied.
    EXPECT_EQ(toHex(p.userKey()), toHex(view("secret")));
    // The four random bytes passed in lead the 36-byte header in clear. Unlike in the AES header,
    // user id 7 is masked, so 07000000 appears nowhere in it.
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
    // Pairs of data size and expected padding. The sizes run up to the limit: 1400 still gets 4
    // bytes, while 1441 gets none.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 484},    {10, 851}, {500, 103},
                                                         {1000, 114}, {1400, 4}, {1441, 0}};
    for (const auto& [size, padding] : cases) {
        // A new generator for each case keeps one result from depending on the draws made for the
        // case before it.
        XorShift128Plus random;
        EXPECT_EQ(a.paddingLength(size, hash, random), padding) << "size " << size;
    }
}

TEST_F(Fixture, AuthChainBDrawsItsSizeListsFromTheKey)
{
    Context c = context("pw", 16);
    AuthChain b(c, true);
    // Both lists exist as soon as the object is built, without chooseUser. They are sorted and
    // keep duplicates, as the two 87s in the second list show, so removing repeats would change
    // the sizes picked from them.
    EXPECT_EQ(b.sizeList(), (std::vector<int>{0, 36, 44, 114, 135, 166, 480, 849, 1162, 1281}));
    EXPECT_EQ(b.sizeList2(), (std::vector<int>{13,  87,  87,  109, 124, 157, 209, 247, 287, 340,  426, 437,
                                               464, 541, 677, 728, 752, 766, 834, 860, 950, 1210, 1252}));
}

TEST_F(Fixture, TlsRandomCarriesTimeAndMac)
{
    Context c = context("pw", 16);
    TlsTicketObfs tls(c);
    // The 32 bytes are the time in big-endian order (4), the 18 random bytes given, and a MAC cut
    // to 10 bytes. The 0x22 argument takes the place of the client id and does not appear in the
    // output.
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
    // The record length leaves out its own 5-byte header.
    EXPECT_EQ(be16(hello.data() + 3), hello.size() - 5);
    EXPECT_EQ(hello[5], 1);
    // The top byte of the 24-bit handshake length is zero, so the 16-bit read at offset 7 gives
    // the whole length. It leaves out 9 bytes: 5 of record header and 4 of handshake header.
    EXPECT_EQ(hello[6], 0);
    EXPECT_EQ(be16(hello.data() + 7), hello.size() - 9);
    EXPECT_EQ(toHex(View(hello).subspan(9, 2)), "0303");
    // Offset 43 is 9 bytes of headers, 2 of version and 32 of random.
    EXPECT_EQ(hello[43], 32); // session id length; the client id follows
    // The session id is the client id kept in Shared, not one belonging to this object, so
    // connections that use the same Shared present the same id.
    EXPECT_EQ(Bytes(hello.begin() + 44, hello.begin() + 76), shared.tlsClientId);
    const std::string text(hello.begin(), hello.end());
    // The server name entry: list length 0x0012 = 18, which is 1 type byte, 2 length bytes and the
    // 15 characters of the name, then type 0 and name length 0x000f. The explicit count of 5 is
    // needed because the literal starts with a NUL, which would otherwise give an empty string.
    EXPECT_NE(text.find(std::string("\x00\x12\x00\x00\x0f", 5) + "cdn.example.com"), std::string::npos);
}

TEST_F(Fixture, HttpSimpleRequestCarriesTheHeadAsEscapes)
{
    Context c = context("pw", 16);
    c.port = 8383;
    HttpObfs simple(c, false);
    // Each payload byte becomes a percent sign and two lower-case hex digits in the path, even
    // where the byte is printable. A port other than 80 is added to the Host header.
    const Bytes request = simple.request(Bytes{0x01, 0xab, 0xff}, "cdn.example.com", "UA", "");
    EXPECT_EQ(std::string(request.begin(), request.end()),
              "GET /%01%ab%ff HTTP/1.1\r\nHost: cdn.example.com:8383\r\nUser-Agent: UA\r\n"
              "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
              "Accept-Language: en-US,en;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n"
              "DNT: 1\r\nConnection: keep-alive\r\n\r\n");
    // Text after '#' replaces the standard headers. The doubled backslash puts the two characters
    // backslash and n into the parameter, and these must come out as a CRLF.
    c.obfsParam = "a.example#X-Custom: 1\\nX-Other: 2";
    HttpObfs post(c, true);
    // With custom headers, neither the user agent "UA" nor the "B" argument reaches the request.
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
    // Twenty bytes is one AES block and 4 bytes of the next, so the result also depends on the
    // feedback from the first block. As the input is zero, the output is the bare keystream.
    Bytes data(20, 0);
    // The first call stops inside a block, so the cipher object has to remember its position in
    // the keystream for the second call.
    cfb->apply(data.data(), 7); // split calls must not matter
    cfb->apply(data.data() + 7, 13);
    EXPECT_EQ(toHex(data), toHex(fromHex("20a9f992b44c5be8041ffcdc6cae996ae40e2d6f")));
}

// What a node sends, read back by the client: a misreading shared by both of
// our ends cannot pass these.
TEST_F(Fixture, AuthAes128ClientReadsTheNodesFrames)
{
    Context c = context("pw", 16, "7:secret");
    AuthAes128 p(c, Hash::sha1);
    p.chooseUser();
    // Two frames of 17 and 147 bytes. The first has the short padding form: 04 counts itself and
    // three 55s. The second has the long form: ff, then the little-endian size 0x0085 = 133, which
    // counts these three bytes as well as the 66s. 4 + 133 + 6 for "second" + 4 of MAC = 147.
    const Bytes wire = fromHex(
        "11005f71045555556669727374eca2469c93005472ff8500666666666666666666666666666666666666666666666666"
        "666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666"
        "666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666666"
        "666666666666666666667365636f6e64bf76a214");
    Bytes got;
    for (std::size_t at = 0; at < wire.size(); at += 7) { // in pieces: frames cross reads
        Bytes piece(wire.begin() + std::ptrdiff_t(at),
                    wire.begin() + std::ptrdiff_t(std::min(wire.size(), at + 7)));
        // Decoding replaces the piece with whatever payload has become complete, which may be
        // nothing. The first frame ends at byte 17, inside the third piece, so two pieces yield
        // nothing and the third also brings the start of the next frame.
        p.clientDecode(piece);
        append(got, piece);
    }
    EXPECT_EQ(std::string(got.begin(), got.end()), "firstsecond");
}

TEST_F(Fixture, AuthChainClientReadsTheNodesFrames)
{
    // The long ascending runs from a0 a1 a2 on are padding, and they lie on both sides of the
    // data. The 14 bytes ef91...d866 are the first frame's data in both variants: 2 for the
    // segment size and 12 for "node says hi". The variants differ in how much padding they use and
    // where they split it.
    const std::pair<bool, const char*> cases[] = {
        {false,
         "590ca0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccd"
         "cecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfd"
         "feff000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1fef9127e60dc8edb561b0eed8d866"
         "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f"
         "505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
         "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
         "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f"
         "101112131415161718191a1b1c1d1e1f20212223242526272811833e40a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2"
         "b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2"
         "e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f101112"
         "131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142"
         "434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c2bbd206465f7"
         "9a86e1d2fcd1962a55b38fcf37efd1ab81ebddf93903c5c875c0e2fe4565cc11c95bac1d5b4464d96c40562cd139913d"
         "25bd55f5015cd22ab59125a737a4270968ae80fdeae16a667c1cfd7b52ad830d9def498ac59cc3cc348c3bf34bc9834b"
         "2e98835b9fd99d20f0090ee4fdcd5cd270013d17ead0336e20a8b751699dad57fb3509e2d578d7886f126e1fd93b6fc8"
         "f22f538c215081ae1a122419834e8531beba0f7ae3c0118691025f65f98d6519fa0698b11a0da01e33a09d84005812a5"
         "18ff0c3b39bcd4421386e40e0d58af0dc8a22c16035cca36486a0a1592c14a5a1412ef82b27ba96aac85c61549ad1911"
         "99dbd28947333718cab32bc3f7976ebde0e3b0fa510dc487eaad28ae36ce63f6e0cd4d1516216637985e5205010544ca"
         "c54fef86e37b93b957bb8c116f6b89f02f790bb01b962d95de4433b2858db6df81517d097754ba1fe919cded0f4ac18f"
         "7b909b0f78720747eb25de24cfa83c7d6295d7cc2d0dd7399ec81f3b43d8becfb62997666be934373182d03a4952c615"
         "b7b7cd8ab89133d0f2f5bf5975c59169f27002fa39759e7af9b3cdbc2a5dc6f2816dea20b806822f623d7c6a0a4678b9"
         "4f7a14dd73113f106495acc39137436d6bd16ea49620bbf8b68aa09906604b5d1a6ec2bf229b5c25b39b522220ea34ff"
         "ccff264fd13134138a34ddbe6d636d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e"
         "8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbe"
         "bfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedee"
         "eff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e"
         "1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e"
         "4f505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e"
         "7f8081828384850a27"},
        {true,
         "f6eaa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccd"
         "cecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfd"
         "feff000102030405060708090a0b0c0d0e0f101112131415ef9127e60dc8edb561b0eed8d866161718191a1b1c1d1e1f"
         "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f"
         "505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
         "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
         "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f"
         "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
         "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d4aac"
         "750d2bbd206465f79a86e1d2fcd1962a55b38fcf37efd1ab81ebddf93903c5c875c0e2fe4565cc11c95bac1d5b4464d9"
         "6c40562cd139913d25bd55f5015cd22ab59125a737a4270968ae80fdeae16a667c1cfd7b52ad830d9def498ac59cc3cc"
         "348c3bf34bc9834b2e98835b9fd99d20f0090ee4fdcd5cd270013d17ead0336e20a8b751699dad57fb3509e2d578d788"
         "6f126e1fd93b6fc8f22f538c215081ae1a122419834e8531beba0f7ae3c0118691025f65f98d6519fa0698b11a0da01e"
         "33a09d84005812a518ff0c3b39bcd4421386e40e0d58af0dc8a22c16035cca36486a0a1592c14a5a1412ef82b27ba96a"
         "ac85c61549ad191199dbd28947333718cab32bc3f7976ebde0e3b0fa510dc487eaad28ae36ce63f6e0cd4d1516216637"
         "985e5205010544cac54fef86e37b93b957bb8c116f6b89f02f790bb01b962d95de4433b2858db6df81517d097754ba1f"
         "e919cded0f4ac18f7b909b0f78720747eb25de24cfa83c7d6295d7cc2d0dd7399ec81f3b43d8becfb62997666be93437"
         "3182d03a4952c615b7b7cd8ab89133d0f2f5bf5975c59169f27002fa39759e7af9b3cdbc2a5dc6f2816dea20b806822f"
         "623d7c6a0a4678b94f7a14dd73113f106495acc39137436d6bd16ea49620bbf8b68aa09906604b5d1a6ec2bf229b5c25"
         "b39b522220ea34ffccff264fd13134138a34ddbe6d6350e1"}};
    for (const auto& [variantB, hex] : cases) {
        Context c = context("pw", 16, "7:secret");
        c.overhead = 4;
        AuthChain p(c, variantB);
        p.chooseUser();
        // The returned header is dropped. The call is made for the state it leaves in p, on which
        // the node's frames depend, so its arguments must match those the vectors were made with.
        p.packAuth(authData(), p.uid(), Bytes{1, 2, 3, 4});
        Bytes wire = fromHex(hex);
        // Both frames arrive in one buffer and are decoded in place, leaving 12 + 500 bytes of
        // text with padding, lengths and MACs removed.
        p.clientDecode(wire);
        // The first frame's segment size is the protocol's, not the stream's.
        EXPECT_EQ(std::string(wire.begin(), wire.end()), "node says hi" + std::string(500, 'x'))
            << (variantB ? "auth_chain_b" : "auth_chain_a");
    }
}

TEST_F(Fixture, TlsClientAcceptsTheNodesHandshakeAndReadsItsRecords)
{
    Context c = context("pw", 16);
    // Set before the object is built. The node's reply echoes this id as its session id and its
    // MACs are keyed with it, so a different id would make the handshake fail.
    shared.tlsClientId = Bytes(32, 0x22);
    TlsTicketObfs tls(c);
    Bytes hello;
    // An empty payload is enough to start: the buffer is turned into the ClientHello, and from
    // then on data is held back until the node has answered.
    tls.clientEncode(hello);
    ASSERT_TRUE(tls.holding());
    // Four records in one read: ServerHello, ChangeCipherSpec, a 32-byte Finished whose last 10
    // bytes are a MAC, and application data of 5 bytes.
    Bytes wire = fromHex(
        "16030300510200004d03035f000000333333333333333333333333333333333333812dc577dff6ee7f28d82022222222"
        "22222222222222222222222222222222222222222222222222222222c02f000005ff0100010014030300010116030300"
        "2044444444444444444444444444444444444444444444b1f16a23e2d289aff9961703030005746c732121");
    EXPECT_TRUE(tls.clientDecode(wire)); // our Finished is due
    // Data that follows the handshake in the same read is delivered at once, without its record
    // header.
    EXPECT_EQ(std::string(wire.begin(), wire.end()), "tls!!");
    Bytes finished;
    // Encoding nothing sends what is due after the handshake and ends the holding state.
    tls.clientEncode(finished);
    EXPECT_FALSE(tls.holding());
    // One byte of the node's Finished MAC changed: refused.
    TlsTicketObfs other(c);
    other.clientEncode(hello);
    Bytes bad = fromHex(
        "16030300510200004d03035f000000333333333333333333333333333333333333812dc577dff6ee7f28d82022222222"
        "22222222222222222222222222222222222222222222222222222222c02f000005ff0100010014030300010116030300"
        "2044444444444444444444444444444444444444444444b1f16a23e2d289aff9961703030005746c732121");
    // The last record takes 10 bytes, 5 of header and 5 of "tls!!", so the eleventh byte from the
    // end is the last one of the Finished MAC.
    bad[bad.size() - 11] ^= 1;
    EXPECT_THROW(other.clientDecode(bad), ProtocolError);
}

TEST_F(Fixture, HttpHeadersAfterTheHashEndWithCrlf)
{
    Context c = context("pw", 16);
    c.port = 80;
    const std::string standard =
        "User-Agent: UA\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: en-US,en;q=0.8\r\nAccept-Encoding: gzip, deflate\r\nDNT: 1\r\n"
        "Connection: keep-alive\r\n\r\n";
    // The header text may separate lines with an escaped newline, a real one or a CRLF. All come
    // out as CRLF, and blank lines are dropped, since an empty line would end the request head
    // early: "1\\n\\nX-B" gives two adjacent headers.
    const std::pair<const char*, std::string> cases[] = {
        {"a.example#", standard}, // nothing after '#': our own headers, as the reference sends
        {"a.example", standard},
        {"a.example#X-A: 1\\nX-B: 2", "X-A: 1\r\nX-B: 2\r\n\r\n"},
        {"a.example#X-A: 1\nX-B: 2", "X-A: 1\r\nX-B: 2\r\n\r\n"},
        {"a.example#X-A: 1\r\nX-B: 2\n", "X-A: 1\r\nX-B: 2\r\n\r\n"},
        {"a.example#X-A: 1\\n\\nX-B: 2\\n", "X-A: 1\r\nX-B: 2\r\n\r\n"},
    };
    for (const auto& [param, headers] : cases) {
        c.obfsParam = param;
        // Built after obfsParam is set, so each case is tested with its own parameter.
        HttpObfs simple(c, false);
        const Bytes request = simple.request(Bytes{0x01}, "a.example", "UA", "");
        EXPECT_EQ(std::string(request.begin(), request.end()),
                  "GET /%01 HTTP/1.1\r\nHost: a.example\r\n" + headers)
            << param;
    }
}

// One method with its expected results in hex: the subkey derived from password and salt, and the
// two sealed chunks without the salt. The chunks take 79 bytes: 2 + 16 + 5 + 16 for "hello" and 2
// + 16 + 6 + 16 for "world!".
struct AeadVector {
    const char* method;
    const char* subkey;
    const char* chunks;
};

TEST_F(Fixture, AeadChunksMatchIndependentCiphers)
{
    // Password "aead-pw", salt 00 01 02 ..., chunks "hello" then "world!".
    const AeadVector cases[] = {
        {"aes-128-gcm", "6dfaa9d2df17931ccdfa012c91a656eb",
         "54b793c7527865498007804baa00740d2c9498f5b262a1eed8aacef559500fb78ced48dc57e6590f282bc847b2e0b0af"
         "245c6aba434027b7c4e9b623817bf1c992961f2add0b72bbceb8a568b95452"},
        {"aes-192-gcm", "0482691b184b19bbd34f475350ef7c779d4ac6d13ac89bc1",
         "7b33b9937d2e70ac06bc43fb5bdb0609ebd8a9abc344f0454e130779ec51a3bb36cc1bf9937b1ff6de87911d0fd12cfe"
         "f8b632ce1addb9374252d7045861ff8ddbb55f3266b65ad27592dd2bf66652"},
        {"aes-256-gcm", "f92f5ef364f8d5219b899097cf119ddfd6cb168003277c8d2ceeb8823b5600d1",
         "d4439516dd5d78cad7af3c3d3046f64bc3c5a97fe90e225a322bce37f53789d3ce07cd748fecaa7cec17eea9de306bb9"
         "615400fc13492c74ba395d4d91f50546bf3364f409f37248baa0250f0b71f7"},
        {"chacha20-ietf-poly1305", "f92f5ef364f8d5219b899097cf119ddfd6cb168003277c8d2ceeb8823b5600d1",
         "b8b367697feedf7eb5a0271e89af9d7c2279606c1f8eea5d00096824b7c8f356658a00f7977658d6e169e94f809789ca"
         "2585e4dc211fda6f6cdb0b2e329e6a7a2238254524464b5070f8455683543a"},
        {"xchacha20-ietf-poly1305", "f92f5ef364f8d5219b899097cf119ddfd6cb168003277c8d2ceeb8823b5600d1",
         "4dc12456b402abed81faddab513d8936ca9d9c6982e4c8ff7ad4f18410fcf2fae59f8cffcb5b3951a3b5ca2a43aae021"
         "c8ba2f3bae3427940a1564b3e442aceef533a1241065f6309522e2e72b375b"},
    };
    for (const auto& [name, subkey, chunks] : cases) {
        const MethodInfo& method = *findMethod(name);
        ASSERT_TRUE(method.aead) << name;
        const Bytes master = bytesToKey(view("aead-pw"), method.keyLength);
        Bytes salt;
        for (std::size_t i = 0; i < method.ivLength; ++i) {
            salt.push_back(std::uint8_t(i));
        }
        // The cipher plays no part in the derivation, only the key, salt, label and length do.
        // That is why the three methods with 32-byte keys expect the same subkey.
        EXPECT_EQ(toHex(hkdfSha1(master, salt, view("ss-subkey"), method.keyLength)), subkey) << name;
        AeadChunks seal(method, master, salt);
        Bytes wire;
        // Both chunks go through one object and are appended to one buffer. The nonce moves on
        // with each sealed part, so the order of the calls decides the bytes.
        seal.seal(view("hello"), wire);
        seal.seal(view("world!"), wire);
        EXPECT_EQ(toHex(wire), chunks) << name;
        // Read back in pieces of every size up to one chunk.
        for (std::size_t piece : {std::size_t(1), std::size_t(17), wire.size()}) {
            // A new reader starts again at the first nonce, as the writer did. The size 17 is one
            // byte short of the 18 that a sealed length takes, so the first call has to wait
            // without consuming a nonce.
            AeadChunks open(method, master, salt);
            Bytes pending;
            Bytes got;
            for (std::size_t at = 0; at < wire.size(); at += piece) {
                append(pending, View(wire).subspan(at, std::min(piece, wire.size() - at)));
                // Complete parts are taken off the front of pending and the rest stays for the
                // next round, so the buffer has to live across the loop.
                open.open(pending, got);
            }
            EXPECT_EQ(std::string(got.begin(), got.end()), "helloworld!") << name << " piece " << piece;
            EXPECT_TRUE(pending.empty());
        }
    }
}

TEST_F(Fixture, AeadNonceCarriesIntoItsSecondByte)
{
    const MethodInfo& method = *findMethod("chacha20-ietf-poly1305");
    AeadChunks seal(method, bytesToKey(view("aead-pw"), 32), Bytes(32, 0));
    Bytes wire;
    for (int i = 0; i < 128; ++i) { // two nonces each: the next is 256
        seal.seal(Bytes{0}, wire);
    }
    // Drops the 128 earlier chunks, which used nonces 0 to 255, so that just the chunk starting at
    // nonce 256 is compared.
    wire.clear();
    seal.seal(Bytes{0}, wire);
    // The first 18 bytes are the sealed length and its tag. A counter confined to one byte would
    // be back at nonce 0 here and give a different result.
    EXPECT_EQ(toHex(View(wire).first(18)), "40d574eb1678922762c1ac9f83d3000d181d");
}

TEST_F(Fixture, AeadRefusesABadTagAndAnOversizedLength)
{
    const MethodInfo& method = *findMethod("aes-256-gcm");
    const Bytes master = bytesToKey(view("aead-pw"), 32);
    const Bytes salt(32, 7);
    Bytes good;
    // The 41 bytes are the length (0 to 1), its tag (2 to 17), the payload (18 to 24) and its tag
    // (25 to 40). The positions changed below hit one of these each.
    AeadChunks(method, master, salt).seal(view("payload"), good);
    // A flipped bit in the length, its tag, the payload or the payload's tag.
    for (std::size_t at : {std::size_t(0), std::size_t(5), std::size_t(19), good.size() - 1}) {
        Bytes wire = good;
        wire[at] ^= 0x10;
        AeadChunks open(method, master, salt);
        Bytes got;
        EXPECT_THROW(open.open(wire, got), ProtocolError) << "byte " << at;
        // Nothing is handed out from a chunk that fails, even when its length was verified and
        // just the payload or its tag is bad.
        EXPECT_TRUE(got.empty());
    }
    // A length over 0x3FFF, sealed correctly, is still refused.
    const std::unique_ptr<Aead> aead =
        makeAead(AeadKind::aesGcm, hkdfSha1(master, salt, view("ss-subkey"), 32));
    Bytes wire(18);
    // Twelve zero bytes are the first nonce a new reader expects, so the tag verifies and the
    // refusal can come from nothing but the value.
    const std::uint8_t nonce[12] = {};
    // 0x4000 is 16384 in big-endian order, one more than the largest length allowed.
    const std::uint8_t length[2] = {0x40, 0x00};
    aead->seal(nonce, length, 2, wire.data());
    AeadChunks open(method, master, salt);
    Bytes got;
    // No payload follows the 18 bytes, so the length is refused as soon as it is read, not after
    // waiting for the data.
    EXPECT_THROW(open.open(wire, got), ProtocolError);
}
