// Client and server codecs against each other in memory: every protocol with
// every obfuscation, wire bytes delivered in uneven pieces.
#include "auth_chain.h"
#include "crypto.h"
#include "session.h"

#include <gtest/gtest.h>
#include <random>

using namespace pelarin::ssr;

namespace {

// One row of the table. The three names go unchanged into Settings through settings(), and name()
// joins them into the test's name.
struct Combo {
    std::string protocol;
    std::string obfs;
    std::string method;
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, and each name must
// be unique in its suite. "tls1.2_ticket_auth" with "aes-128-ctr" becomes
// "tls1_2_ticket_auth_aes_128_ctr". The cast to unsigned char matters because std::isalnum is
// undefined for negative values.
std::string name(const ::testing::TestParamInfo<Combo>& info)
{
    std::string n = info.param.protocol + "_" + info.param.obfs + "_" + info.param.method;
    for (char& c : n) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return n;
}

std::vector<Combo> combos()
{
    const char* protocols[] = {"origin", "auth_aes128_md5", "auth_aes128_sha1", "auth_chain_a",
                               "auth_chain_b"};
    const char* obfs[] = {"plain", "http_simple", "http_post", "tls1.2_ticket_auth"};
    const char* methods[] = {"none", "aes-128-ctr", "chacha20-ietf", "rc4-md5"};
    std::vector<Combo> out;
    int i = 0;
    for (const char* p : protocols) {
        for (const char* o : obfs) {
            // Three ciphers per pair, rotating so every cipher meets every protocol.
            for (int k = 0; k < 3; ++k) {
                // i goes up once per pair. With i = 1 (origin/http_simple) k picks entries 1, 2
                // and 3, with i = 2 entries 2, 3 and 0. The 4 in the modulus is the length of
                // methods and has to change with it.
                out.push_back({p, o, methods[(i + k) % 4]});
            }
            ++i;
        }
    }
    // The AEAD ciphers exist only for origin/plain.
    for (const char* m :
         {"aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305"}) {
        out.push_back({"origin", "plain", m});
    }
    return out;
}

// The codecs run in memory, so server and port are just filled in and nothing connects to them.
// The refusal tests pass differing passwords to make the two ends disagree.
Settings settings(const Combo& c, std::string password = "secret")
{
    Settings s;
    s.server = "node.example";
    s.serverPort = 8388;
    s.password = std::move(password);
    s.method = c.method;
    s.protocol = c.protocol;
    s.obfs = c.obfs;
    return s;
}

// The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on each
// platform and a failure can be repeated.
Bytes pattern(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) {
        b = std::uint8_t(gen());
    }
    return out;
}

// Moves wire bytes from one codec to the other in pieces of 1..max bytes,
// answering handshake replies at once; plain bytes collect per direction.
struct Link {
    Codec client;
    Codec server;
    // A fixed seed keeps the piece sizes the same from run to run.
    std::mt19937 gen{7};
    Bytes gotUp;
    Bytes gotDown;

    // Calls itself for a handshake reply, with the direction turned round, before the next piece
    // of wire goes in. The recursion ends once decode leaves reply empty.
    void deliver(Bytes wire, bool toServer, std::size_t maxPiece)
    {
        std::size_t at = 0;
        while (at < wire.size()) {
            // Picks 1 to maxPiece bytes, cut down to what is left. maxPiece must not be 0, since
            // it is the divisor.
            const std::size_t n = std::min(wire.size() - at, std::size_t(gen() % maxPiece + 1));
            Bytes piece(wire.begin() + std::ptrdiff_t(at), wire.begin() + std::ptrdiff_t(at + n));
            at += n;
            Bytes reply;
            (toServer ? server : client).decode(piece, reply);
            // decode works in place: piece held wire bytes before the call and holds the plain
            // bytes after it, possibly none.
            append(toServer ? gotUp : gotDown, piece);
            if (!reply.empty()) {
                deliver(std::move(reply), !toServer, maxPiece);
            }
        }
    }
};

class CodecTable : public ::testing::TestWithParam<Combo> {
protected:
    void SetUp() override { initCrypto(); }
};

} // namespace

TEST_P(CodecTable, BothDirectionsArriveIntact)
{
    // Each end has its own Shared, as two separate programs would. Both are declared before link,
    // so they are destroyed after the codecs that use them.
    Shared clientShared;
    Shared serverShared;
    // Codec cannot be moved, so the two temporaries must be built directly in the aggregate's
    // members.
    Link link{Codec(settings(GetParam()), clientShared, Codec::Role::client),
              Codec(settings(GetParam()), serverShared, Codec::Role::server)};
    // The address header opens the stream, as the local client sends it.
    Bytes expectUp{3, 11};
    // Address type 3, length 11, the name and a big-endian port make a header of 1 + 1 + 11 + 2 =
    // 15 bytes.
    append(expectUp, view("example.com"));
    putBe16(expectUp, 443);
    Bytes expectDown;
    Bytes first = expectUp;
    append(first, pattern(100, 1));
    // expectUp still holds just the header here, so the subspan skips 15 bytes and adds the 100
    // pattern bytes. It must come before encode, which overwrites first with wire bytes.
    append(expectUp, View(first).subspan(expectUp.size()));
    link.client.encode(first);
    link.deliver(first, true, 97);
    // Runs from single bytes to 70000, more than a 16-bit length can express. Downstream sizes are
    // 5 larger, so the directions differ.
    const std::size_t sizes[] = {1, 1500, 20000, 3, 70000};
    // Seed 1 made the first packet. A new seed per chunk makes swapped or repeated chunks show up
    // in the comparison.
    unsigned seed = 2;
    for (std::size_t size : sizes) {
        Bytes up = pattern(size, seed++);
        append(expectUp, up);
        link.client.encode(up);
        link.deliver(up, true, 1400);
        Bytes down = pattern(size + 5, seed++);
        append(expectDown, down);
        link.server.encode(down);
        link.deliver(down, false, 5000);
    }
    EXPECT_EQ(link.gotUp, expectUp);
    EXPECT_EQ(link.gotDown, expectDown);
}

INSTANTIATE_TEST_SUITE_P(AllCombinations, CodecTable, ::testing::ValuesIn(combos()), name);

TEST(CodecRefusal, WrongPasswordIsRefusedByTheNode)
{
    initCrypto();
    // Every plug-in that authenticates notices; origin/plain cannot by design.
    const Combo cases[] = {{"auth_aes128_md5", "plain", "aes-256-cfb"},
                           {"auth_aes128_sha1", "http_simple", "none"},
                           {"auth_chain_a", "plain", "chacha20-ietf"},
                           {"auth_chain_b", "http_post", "aes-128-ctr"},
                           {"origin", "tls1.2_ticket_auth", "rc4-md5"}};
    for (const Combo& c : cases) {
        Shared a;
        Shared b;
        Codec client(settings(c, "right"), a, Codec::Role::client);
        Codec server(settings(c, "wrong"), b, Codec::Role::server);
        Bytes wire{1, 127, 0, 0, 1, 0, 80};
        append(wire, pattern(200, 9));
        client.encode(wire);
        Bytes reply;
        EXPECT_THROW(server.decode(wire, reply), ProtocolError) << c.protocol << " " << c.obfs;
    }
}

TEST(CodecRefusal, GarbageFromTheServerEndsTheConnection)
{
    initCrypto();
    const Combo cases[] = {{"auth_aes128_md5", "plain", "aes-256-cfb"},
                           {"auth_chain_a", "plain", "none"},
                           {"auth_chain_b", "plain", "salsa20"},
                           {"origin", "tls1.2_ticket_auth", "chacha20"},
                           {"origin", "http_simple", "none"}};
    for (const Combo& c : cases) {
        Shared shared;
        Codec client(settings(c), shared, Codec::Role::client);
        Bytes first{1, 127, 0, 0, 1, 0, 80};
        // The client speaks first, so the junk arrives as an answer to a connection already under
        // way.
        client.encode(first);
        // Garbage keeps failing or stays bounded; it never yields a valid stream.
        bool refused = false;
        std::size_t produced = 0;
        // At most 200 x 1000 bytes go in. A codec that went on buffering without refusing would
        // fail the check on refused.
        for (unsigned i = 0; i < 200 && !refused; ++i) {
            Bytes junk = pattern(1000, 100 + i);
            if (c.obfs == "http_simple") {
                junk.assign(1000, 'x'); // never a blank line: the header never ends
            }
            Bytes reply;
            try {
                client.decode(junk, reply);
                // Counts what decode left as plain text, so bytes released before the refusal are
                // caught too.
                produced += junk.size();
            } catch (const ProtocolError&) {
                refused = true;
            }
        }
        EXPECT_TRUE(refused) << c.protocol << " " << c.obfs;
        EXPECT_EQ(produced, 0u) << c.protocol << " " << c.obfs;
    }
}

TEST(CodecRefusal, AeadCiphersOnlyWithOriginAndPlain)
{
    const Combo cases[] = {{"auth_aes128_md5", "plain", "aes-256-gcm"},
                           {"origin", "http_simple", "chacha20-ietf-poly1305"},
                           {"auth_chain_a", "tls1.2_ticket_auth", "xchacha20-ietf-poly1305"},
                           {"origin", "plain_compatible", "aes-128-gcm"}};
    for (const Combo& c : cases) {
        EXPECT_THROW(checkSettings(settings(c)), ConfigError) << c.protocol << " " << c.obfs;
    }
    EXPECT_NO_THROW(checkSettings(settings({"origin", "plain", "aes-256-gcm"})));
}

TEST(CodecRefusal, AeadWrongPasswordFailsTheTag)
{
    initCrypto();
    Shared a;
    Shared b;
    const Combo c{"origin", "plain", "chacha20-ietf-poly1305"};
    Codec client(settings(c, "right"), a, Codec::Role::client);
    Codec server(settings(c, "wrong"), b, Codec::Role::server);
    Bytes wire{1, 127, 0, 0, 1, 0, 80};
    // Seven bytes are enough: the AEAD tag exposes the wrong key even with origin/plain, where a
    // stream cipher has nothing to check.
    client.encode(wire);
    Bytes reply;
    EXPECT_THROW(server.decode(wire, reply), ProtocolError);
}

// The plug-ins keep references into the codec's context.
static_assert(!std::is_move_constructible_v<Codec> && !std::is_copy_constructible_v<Codec> &&
              !std::is_move_assignable_v<Codec>);

TEST(CodecRefusal, AuthChainFramesBeforeOurHeaderAreRefused)
{
    initCrypto();
    Shared shared;
    Context context;
    context.key = bytesToKey(view("pw"), 16);
    context.shared = &shared;
    for (bool variantB : {false, true}) {
        // Built without a Codec so that clientDecode can run on a chain that has encoded nothing
        // yet.
        AuthChain chain(context, variantB);
        Bytes early(64, 0x42); // a node that speaks first
        EXPECT_THROW(chain.clientDecode(early), ProtocolError);
    }
}
