/*
 * Wraps libsodium for passwords, tokens and random text, turning Qt strings into UTF-8 bytes on
 * the way in. Passwords get a slow salted hash, while tokens, already random, get a fast digest
 * that can be looked up again. Failures that leave no usable result are thrown.
 */
#include "secrets.h"

#include <sodium.h>
#include <stdexcept>

namespace devservice {

void initSecrets()
{
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot be initialised");
    }
}

QByteArray hashPassword(const QString& password)
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory while hashing a password");
    }
    // The hash string ends in a NUL, so this copies just the text and not the unused rest of the
    // buffer.
    return QByteArray(out);
}

bool verifyPassword(const QByteArray& hash, const QString& password)
{
    // An empty stored hash matches no password, not even an empty one.
    if (hash.isEmpty()) {
        return false;
    }
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), quint64(utf8.size())) == 0;
}

QString newToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // Two digits for each byte and one place for the terminating NUL: 65 characters.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    return QString::fromLatin1(hex);
}

QByteArray tokenDigest(const QString& token)
{
    const QByteArray utf8 = token.toUtf8();
    QByteArray digest(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), size_t(digest.size()),
                       reinterpret_cast<const unsigned char*>(utf8.constData()), size_t(utf8.size()), nullptr,
                       0);
    return digest;
}

bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    // Two empty values do not match, so an unset secret cannot be met by sending nothing.
    if (a.size() != b.size() || a.isEmpty()) {
        return false;
    }
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QString randomText(int n, QStringView alphabet)
{
    QString text;
    text.reserve(n);
    for (int i = 0; i < n; ++i) {
        // randombytes_uniform avoids the bias a plain remainder would give. The alphabet must not
        // be empty.
        text.append(alphabet.at(randombytes_uniform(uint32_t(alphabet.size()))));
    }
    return text;
}

} // namespace devservice
