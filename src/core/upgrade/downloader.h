#pragma once

#include "rpc/jrpc.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace pelarin {

// An answer arrived but is no file to keep: an HTTP error, a redirect to
// plain HTTP, fewer or more bytes than announced, a file that cannot be written.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Stops a running download; the download then fails with a cancelled
// TransportError and leaves no file behind.
class DownloadCancel {
public:
    void cancel();
    bool cancelled() const { return m_cancelled; }

private:
    friend class Downloader;
    bool m_cancelled = false;
    std::function<void()> m_abort;
};

struct DownloadOptions {
    // Longest silence before the download counts as failed.
    std::chrono::milliseconds receiveTimeout{30'000};
    int maxRedirects = 5;
    // Data not yet taken by the UI thread. Unbounded, the network thread queues
    // the file faster than a busy UI thread drains it, and each drain then
    // holds up frames for hundreds of milliseconds.
    qint64 readBufferBytes = qint64(512) * 1024;
};

// Downloads files with the service client's trust rules: the service's host
// is checked against its authorities, any other against the system's.
// Redirects are followed only to https.
class Downloader : public QObject {
    Q_OBJECT
public:
    // Progress: bytes received, bytes announced (-1 when the server said nothing).
    using Progress = std::function<void(qint64 received, qint64 total)>;

    explicit Downloader(Jrpc& jrpc, DownloadOptions options = {}, QObject* parent = nullptr);

    // Writes the file under a temporary name beside `target` and renames it
    // once every announced byte has arrived; an existing target is replaced
    // (a link there too: it is never followed).
    // Throws TransportError (no answer, time-out, cancelled) or DownloadError;
    // either way nothing is left at the target or beside it.
    QCoro::Task<> download(QUrl url, QString target, Progress progress = {},
                           std::shared_ptr<DownloadCancel> cancel = {});
    // A small file held in memory; larger ones are refused.
    QCoro::Task<QByteArray> fetch(QUrl url, qint64 maxBytes);

private:
    QNetworkRequest _request(const QUrl& url);
    QCoro::Task<> _transfer(QUrl url, std::function<bool(const QByteArray&)> sink, Progress progress,
                            std::shared_ptr<DownloadCancel> cancel);

    QPointer<Jrpc> m_jrpc;
    DownloadOptions m_options;
    QNetworkAccessManager m_network;
};

} // namespace pelarin
