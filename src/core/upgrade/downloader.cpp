/*
 * Fetches https addresses into a file or into memory. Both download() and fetch() hand _transfer a
 * sink; it runs the request, feeds the sink each chunk and returns normally only when a complete
 * 2xx body went through, otherwise it throws. download() writes to a temporary file and renames it
 * after that, while fetch() collects bytes up to a limit. The signal handlers only set flags and
 * abort the reply; the coroutine turns the flags into exceptions once the reply has finished.
 */
#include "upgrade/downloader.h"

#include "rpc/errors.h"

#include <QCoroNetworkReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>

Q_LOGGING_CATEGORY(lcDownload, "pelarin.download")

namespace pelarin {

void DownloadCancel::cancel()
{
    // The flag goes first: the abort finishes the reply, and the resumed transfer must already see
    // cancelled() to report a cancellation. Before a transfer has set m_abort only the flag is
    // left, which _transfer checks before it sends anything.
    m_cancelled = true;
    if (m_abort) {
        m_abort();
    }
}

Downloader::Downloader(Jrpc& jrpc, DownloadOptions options, QObject* parent)
    : QObject(parent)
    , m_jrpc(&jrpc)
    , m_options(options)
{
}

QNetworkRequest Downloader::_request(const QUrl& url)
{
    QNetworkRequest request(url);
    // With this policy Qt holds each redirect until redirectAllowed is emitted, which the
    // redirected handler in _transfer does for https only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(m_options.maxRedirects);
    // The file must arrive as it was signed, byte for byte.
    request.setRawHeader("Accept-Encoding", "identity");
    const JrpcOptions& service = m_jrpc->options();
    const bool extraTrust = !service.caFile.isEmpty() || !service.extraCaCertificates.isEmpty();
    // The service's own TLS configuration is used only if extra authorities are configured and the
    // host matches; the port plays no part. Otherwise the request keeps Qt's default
    // configuration.
    if (extraTrust && url.host() == service.baseUrl.host()) {
        request.setSslConfiguration(m_jrpc->sslConfiguration());
    }
    return request;
}

QCoro::Task<> Downloader::_transfer(QUrl url, std::function<bool(const QByteArray&)> sink, Progress progress,
                                    std::shared_ptr<DownloadCancel> cancel)
{
    if (url.scheme() != QLatin1String("https")) {
        throw DownloadError("only https addresses are downloaded");
    }
    if (cancel && cancel->cancelled()) {
        throw TransportError(QNetworkReply::OperationCanceledError, TransportError::Reason::Network,
                             url.host());
    }
    QNetworkReply* raw = m_network.get(_request(url));
    // The reply dies with this downloader's network access, possibly before
    // this frame or the cancel token: both reach it only while it lives.
    const QPointer<QNetworkReply> guarded(raw);
    // Runs on every way out, exceptions included. Locals declared below are already destroyed by
    // then, and abort() emits signals whose handlers refer to them, so the disconnect has to come
    // first.
    const auto release = qScopeGuard([guarded] {
        if (guarded) {
            // Nothing of this frame is reached any more.
            guarded->disconnect();
            guarded->abort();
            guarded->deleteLater();
        }
    });
    raw->setReadBufferSize(m_options.readBufferBytes);
    bool refused = false; // a redirect away from https
    bool sinkFailed = false;
    bool timedOut = false;
    qint64 received = 0;

    // Measures silence, not total time: each readyRead starts it again. With the default of 30 s,
    // a ten-minute download with data every 10 s goes through, while 30 s without any data ends
    // it.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(m_options.receiveTimeout);
    QObject::connect(&idle, &QTimer::timeout, raw, [&] {
        timedOut = true;
        raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::redirected, raw, [&](const QUrl& next) {
        if (next.scheme() == QLatin1String("https")) {
            Q_EMIT raw->redirectAllowed();
        } else {
            refused = true;
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [&] {
        idle.start();
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300) {
            return; // an error page is not the file
        }
        const QByteArray chunk = raw->readAll();
        received += chunk.size();
        // A sink that returns false stops the transfer at once, be it for a failed write or for
        // fetch()'s limit; no exception is thrown from inside the signal handler.
        if (!sink(chunk)) {
            sinkFailed = true;
            raw->abort();
            return;
        }
        if (progress) {
            progress(received, raw->header(QNetworkRequest::ContentLengthHeader).isValid()
                                   ? raw->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                                   : -1);
        }
    });
    if (cancel) {
        // Holds the guarded pointer and nothing of this frame, so a late cancel() finds either a
        // living reply or null.
        cancel->m_abort = [guarded] {
            if (guarded) {
                guarded->abort();
            }
        };
    }
    const auto detach = qScopeGuard([&cancel] {
        if (cancel) {
            cancel->m_abort = {};
        }
    });
    idle.start();
    // No time limit of its own (-1); the idle timer started above, also covering connecting and
    // waiting for the first byte, ends a silent reply.
    co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));

    // The causes set on our side are tested first. Each of them ended the reply with abort(), so
    // raw->error() would show the same cancelled error for all and hide which one it was.
    if (refused) {
        throw DownloadError("a redirect to a non-https address was refused");
    }
    if (sinkFailed) {
        throw DownloadError("the downloaded data could not be stored");
    }
    if (timedOut) {
        throw TransportError(QNetworkReply::TimeoutError, TransportError::Reason::ReceiveTimeout, url.host());
    }
    if (cancel && cancel->cancelled()) {
        throw TransportError(QNetworkReply::OperationCanceledError, TransportError::Reason::Network,
                             url.host());
    }
    const QVariant statusValue = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived at all, as when the host is not found or TLS fails.
    if (!statusValue.isValid()) {
        throw TransportError(raw->error(), TransportError::Reason::Network, url.host());
    }
    const int status = statusValue.toInt();
    // Tested before raw->error(), because Qt also sets an error for statuses such as 404, and an
    // answer from the server has to come out as DownloadError, not TransportError.
    if (status < 200 || status >= 300) {
        throw DownloadError("the server answered with HTTP status " + std::to_string(status));
    }
    // The status was good but the transfer broke later, for example when the connection was lost
    // in the middle of the body.
    if (raw->error() != QNetworkReply::NoError) {
        throw TransportError(raw->error(), TransportError::Reason::Network, url.host());
    }
    // Whatever was left after the last readyRead.
    if (raw->bytesAvailable() > 0) {
        const QByteArray rest = raw->readAll();
        received += rest.size();
        if (!sink(rest)) {
            throw DownloadError("the downloaded data could not be stored");
        }
    }
    const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
    // Both numbers count the same bytes because no compression was asked for. With 1000 announced
    // and 900 received this throws; without an announced length there is nothing to compare.
    if (length.isValid() && length.toLongLong() != received) {
        throw DownloadError("the server announced " + std::to_string(length.toLongLong()) + " bytes, " +
                            std::to_string(received) + " arrived");
    }
}

QCoro::Task<> Downloader::download(QUrl url, QString target, Progress progress,
                                   std::shared_ptr<DownloadCancel> cancel)
{
    // A new file of a random name beside the target (made exclusively, so
    // never through a link someone put there), renamed over the target once
    // complete; dropped before that, it removes itself. Not QSaveFile: that
    // writes beside the target of a link at `target`, wherever it points.
    const QFileInfo info(target);
    // For a target setup.bin the name is .setup.bin. plus six random characters. The same folder
    // means the same file system, which rename() needs.
    auto file = std::make_unique<QTemporaryFile>(info.absolutePath() + QStringLiteral("/.") +
                                                 info.fileName() + QStringLiteral(".XXXXXX"));
    if (!file->open()) {
        throw DownloadError("cannot write beside " + target.toStdString() + ": " +
                            file->errorString().toStdString());
    }
    // A plain pointer is enough for the sink: the file belongs to this frame, which outlives the
    // awaited transfer.
    QTemporaryFile* out = file.get();
    // Named: GCC 12 mishandles a lambda made inside a co_await expression.
    std::function<bool(const QByteArray&)> sink = [out](const QByteArray& chunk) {
        // A short write, or -1 for an error, counts as failure, so no gap can get into the file.
        return out->write(chunk) == chunk.size();
    };
    co_await _transfer(std::move(url), std::move(sink), std::move(progress), std::move(cancel));
    // Data may still sit in the file's buffer, so a full disk can show up only here; it must be
    // known before the rename.
    if (!file->flush()) {
        throw DownloadError("cannot store " + target.toStdString() + ": " +
                            file->errorString().toStdString());
    }
    file->close();
    const QByteArray from = QFile::encodeName(file->fileName());
    const QByteArray to = QFile::encodeName(info.absoluteFilePath());
#if defined(Q_OS_WIN)
    // Windows renames onto no existing file.
    QFile::remove(info.absoluteFilePath());
#endif
    // rename() replaces whatever is at the target, a link included, and follows nothing.
    if (std::rename(from.constData(), to.constData()) != 0) {
        throw DownloadError("cannot store " + target.toStdString());
    }
    // Only after the rename: every throw above leaves auto-remove on, so the temporary file goes
    // with the frame.
    file->setAutoRemove(false);
    qCDebug(lcDownload) << "downloaded" << target;
}

QCoro::Task<QByteArray> Downloader::fetch(QUrl url, qint64 maxBytes)
{
    QByteArray data;
    std::function<bool(const QByteArray&)> sink = [&data, maxBytes](const QByteArray& chunk) {
        // The limit is inclusive and tested before appending: with maxBytes 65 and 40 bytes held,
        // a chunk of 25 fits and one of 26 is refused. The caller then gets a DownloadError, never
        // a cut-off result.
        if (data.size() + chunk.size() > maxBytes) {
            return false;
        }
        data.append(chunk);
        return true;
    };
    co_await _transfer(std::move(url), std::move(sink), {}, {});
    co_return data;
}

} // namespace pelarin
