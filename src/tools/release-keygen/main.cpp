// Makes the development key pair of release signatures: secret.key (the
// 64-byte libsodium secret key, mode 0600) and release_public_key.h (the
// public key in base64 for the client). An existing pair is kept; only the
// header is written again from it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sodium.h>
#include <string>
#include <vector>

namespace {
// Puts an Ed25519 signing key pair into the given folder: it reads the stored secret key, makes a
// new one when the size does not fit, then writes the public key as a base64 macro in a header.
// The public key is always derived from the secret, so another run with the same secret.key gives
// the same macro. base64 sizes its string with libsodium's macro, which counts the terminating
// zero, and cuts that byte off at the end.
std::string base64(const unsigned char* data, std::size_t size)
{
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminator
    return out;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path dir(argv[1]);
    fs::create_directories(dir);
    const fs::path secretPath = dir / "secret.key";

    std::vector<unsigned char> secret(crypto_sign_SECRETKEYBYTES);
    std::ifstream existing(secretPath, std::ios::binary);
    const std::vector<unsigned char> stored((std::istreambuf_iterator<char>(existing)), {});
    // A missing file reads as zero bytes. Any size but the exact one counts as no key, and the
    // file is then replaced by a new pair.
    if (stored.size() == secret.size()) {
        secret = stored;
    } else {
        unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
        crypto_sign_keypair(publicKey, secret.data());
        const fs::path temporary = dir / "secret.key.new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            // Narrowed while the file is still empty, before the secret goes in.
            fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write);
            out.write(reinterpret_cast<const char*>(secret.data()), std::streamsize(secret.size()));
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
                return 1;
            }
        }
        // The block above has closed the stream, so its buffer is flushed before the file takes
        // its final name.
        fs::rename(temporary, secretPath);
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(publicKey, secret.data());
    std::ofstream header(dir / "release_public_key.h", std::ios::trunc);
    header << "// Made by pelarin_release_keygen: the development release key.\n"
           << "#define PELARIN_RELEASE_PUBLIC_KEY \"" << base64(publicKey, sizeof publicKey) << "\"\n";
    return header ? 0 : 1;
}
