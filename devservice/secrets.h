#pragma once

#include <QByteArray>
#include <QString>

namespace devservice {

// Everything secret goes through libsodium: slow salted password hashes,
// random tokens and codes, constant-time comparison. initSecrets() first.
void initSecrets();

// An Argon2id hash string with its own salt and cost parameters.
QByteArray hashPassword(const QString& password);
bool verifyPassword(const QByteArray& hash, const QString& password);

// 32 random bytes written as 64 lower-case hexadecimal characters.
QString newToken();
// What is stored for a token: its BLAKE2b digest, never the token itself.
QByteArray tokenDigest(const QString& token);
// Constant time for equal lengths; different lengths never match.
bool sameSecret(const QByteArray& a, const QByteArray& b);

// n characters drawn uniformly from the alphabet.
QString randomText(int n, QStringView alphabet);
inline QString randomDigits(int n)
{
    return randomText(n, u"0123456789");
}

} // namespace devservice
