// libFuzzer target for the node link parser: any input must yield a profile
// or nothing, never a crash, a leak or undefined behaviour.
#include "proxy/profile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    pelarin::ManualClock clock;

    // The input as a whole link, and as the decoded body of one, so that the
    // fuzzer reaches the splitting and query steps without inventing base64.
    for (const QString& text :
         {QString::fromUtf8(bytes),
          QStringLiteral("ssr://") + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding |
                                                                        QByteArray::OmitTrailingEquals))}) {
        if (const auto profile = pelarin::Profile::parse(text, clock)) {
            clock.advance(std::chrono::seconds(31));
            const qint64 remaining = profile->duration();
            if (remaining < -1) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
