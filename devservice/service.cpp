/*
 * Runs the HTTPS service: it prepares the data folder, builds the parts that answer requests and
 * connects them to URL routes. start() sets everything up in a fixed order, because later parts
 * need the folder, the keys, the store or the port obtained earlier. Each route then goes through
 * _respond, which runs a handler, turns exceptions into error answers, logs the outcome and writes
 * the response. API calls take one more step through _api, which checks the request before the
 * method is invoked.
 */
#include "service.h"

#include "api.h"
#include "certificates.h"
#include "limited_ssl_server.h"
#include "mqtt_publisher.h"
#include "pages.h"
#include "secrets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

namespace devservice {

Q_LOGGING_CATEGORY(lcHttp, "devservice.http")

namespace {
// Headers and the largest API body together; a moderately larger body is
// read and dropped so that its sender still gets the 413 answer.
constexpr qint64 headerAllowance = 16 * 1024;
constexpr qint64 maxDrainBytes = 8 * 1024 * 1024;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

// The permissions are set before commit(), so the file appears under its final name already
// readable by its owner alone.
void writePrivateFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (!file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

const char* verbName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    default:
        return "other";
    }
}
} // namespace

// Only fills in defaults. Folders, files and the socket are left to start(), which can throw.
DevService::DevService(ServiceOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    if (!m_options.clock) {
        m_options.clock = [] {
            return QDateTime::currentDateTimeUtc();
        };
    }
    if (m_options.dataDir.isEmpty()) {
        m_options.dataDir = defaultDataDir();
    }
}

// Defined here, where the types held by the unique_ptr members are complete. Members are destroyed
// in reverse order of declaration, so m_http and its server go before the pages, API, backend and
// store that the route handlers reach.
DevService::~DevService() = default;

QString DevService::defaultDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/pelarin-devservice");
}

// 0 until start() has succeeded. After that it is the port really in use, also when the options
// asked for port 0.
quint16 DevService::port() const
{
    return m_tls ? m_tls->serverPort() : 0;
}

QString DevService::caFile() const
{
    return QDir(m_options.dataDir).filePath(QStringLiteral("ca.pem"));
}

QString DevService::databaseFile() const
{
    return QDir(m_options.dataDir).filePath(QStringLiteral("devservice.sqlite"));
}

QString DevService::consoleKeyFile() const
{
    return QDir(m_options.dataDir).filePath(QStringLiteral("console-key"));
}

// mkpath() also succeeds for a folder that already exists, so the owner-only permissions are
// applied again at each start.
void DevService::_prepareDataDir()
{
    QDir dir(m_options.dataDir);
    if (!dir.mkpath(QStringLiteral("."))) {
        throw std::runtime_error("cannot make the data folder " + m_options.dataDir.toStdString());
    }
    QFile::setPermissions(m_options.dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The key is made once and then kept, so it survives restarts. The file may be edited by hand:
// surrounding white space, such as an editor's final newline, is trimmed before the length is
// checked. A key that is too short stops the start instead of being replaced.
QString DevService::_consoleKey()
{
    const QString path = consoleKeyFile();
    if (!QFile::exists(path)) {
        writePrivateFile(
            path,
            randomText(32, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789").toLatin1());
    }
    const QString key = QString::fromLatin1(readFile(path)).trimmed();
    if (key.size() < 16) {
        throw std::runtime_error("the console key in " + path.toStdString() +
                                 " is shorter than 16 characters");
    }
    return key;
}

// The defaults are written only when there is no file, so later edits are kept. Even on the first
// start the file is read back, so both cases take the same path through fromJson. A rejected entry
// is reported with the file's path in front, to show which file to correct.
ServiceConfig DevService::_loadConfig()
{
    const QString path = QDir(m_options.dataDir).filePath(QStringLiteral("config.json"));
    if (!QFile::exists(path)) {
        QSaveFile file(path);
        const QByteArray defaults = ServiceConfig::defaultJson();
        if (!file.open(QIODevice::WriteOnly) || file.write(defaults) != defaults.size() || !file.commit()) {
            throw std::runtime_error("cannot write " + path.toStdString());
        }
    }
    try {
        return ServiceConfig::fromJson(readFile(path));
    } catch (const ConfigError& e) {
        throw std::runtime_error(path.toStdString() + ": " + e.what());
    }
}

// The order matters. libsodium must be ready before a console key is drawn, and the folder must
// exist before anything is stored in it. The release is prepared while `config` is still whole,
// since it is moved into the backend further down. Any exception ends the start.
void DevService::start()
{
    initSecrets();
    _prepareDataDir();
    ServiceConfig config = _loadConfig();
    if (config.release) {
        m_release = prepareRelease(*config.release, m_options.dataDir, m_options.releaseKeyFile);
    }
    const Certificates certificates = Certificates::ensure(m_options.dataDir);
    const QString consoleKey = _consoleKey();
    m_store = std::make_unique<Store>(databaseFile());

    // This limit covers headers and body together: with the default options 64 KiB + 16 KiB = 80
    // KiB. The exact limit for the body alone is checked in _api.
    auto* tls = new LimitedSslServer(m_options.maxBodyBytes + headerAllowance, maxDrainBytes);
    tls->setSslConfiguration(certificates.serverConfiguration());
    if (!tls->listen(QHostAddress::LocalHost, m_options.port)) {
        // The message is copied first because the server that holds it is deleted on the next
        // line. No one else owns the server before bind().
        const std::string why = tls->errorString().toStdString();
        delete tls;
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(m_options.port) + ": " + why);
    }
    // Listening comes before the backend is made because the backend needs the base URL, and with
    // port 0 the number is known only now.
    m_baseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(tls->serverPort()));

    m_mqtt = std::make_unique<MqttPublisher>(m_options.mqttHost, m_options.mqttPort);
    // `config` is moved from here and must not be read below. The backend is given the store and
    // the MQTT publisher but owns neither, so both are created first.
    m_backend = std::make_unique<Backend>(*m_store, std::move(config), m_options.clock, m_baseUrl,
                                          m_options.mqttHost, m_mqtt.get());
    m_api = std::make_unique<Api>(*m_backend);
    m_pages = std::make_unique<Pages>(*m_backend, consoleKey,
                                      QDir(m_options.dataDir).filePath(QStringLiteral("pictures")));
    // The routes refer to m_api and m_pages and so are set up after them, but before the server is
    // bound and requests can arrive.
    _route();
    m_http.bind(tls);
    m_tls = tls;
    m_mqtt->start();
}

// No release, an unknown name and an installer that can no longer be opened all end in the same
// 404 page. The signature's name is matched only when there is a signature.
QHttpServerResponse DevService::_releaseFile(const QString& name) const
{
    // Only the two files of the release, never a path of the request's choosing.
    QString path;
    if (m_release && name == m_release->name) {
        path = m_release->path;
    } else if (m_release && !m_release->signaturePath.isEmpty() &&
               name == m_release->name + QStringLiteral(".sig")) {
        path = m_release->signaturePath;
    }
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return Pages::html(QStringLiteral("找不到页面"), QStringLiteral("<h1>找不到页面</h1>"), 404);
    }
    return QHttpServerResponse(QByteArrayLiteral("application/octet-stream"), file.readAll());
}

// An <arg> taken as QString matches one path segment without a slash, so /pay/<arg> and
// /pay/<arg>/<arg> do not compete. The inner lambdas may capture by reference because _respond
// calls them before it returns. No route names an HTTP method, so checking the verb is left to the
// handlers, as _api does.
void DevService::_route()
{
    using Request = const QHttpServerRequest&;
    using Responder = QHttpServerResponder&&;
    // /api/a/b/c arrives as version "a", module "b" and method "c". With fewer or more segments
    // the request falls through to the missing handler.
    m_http.route(QStringLiteral("/api/<arg>/<arg>/<arg>"),
                 [this](const QString& version, const QString& module, const QString& method, Request request,
                        Responder responder) {
                     _respond("api", std::move(responder),
                              [&] { return _api(version, module, method, request); });
                 });
    m_http.route(
        QStringLiteral("/pay/<arg>"), [this](const QString& no, Request request, Responder responder) {
            _respond("pay page", std::move(responder), [&] { return m_pages->payPage(no, request); });
        });
    m_http.route(QStringLiteral("/pay/<arg>/<arg>"), [this](const QString& no, const QString& action,
                                                            Request request, Responder responder) {
        _respond("pay action", std::move(responder), [&] { return m_pages->payAction(no, action, request); });
    });
    m_http.route(QStringLiteral("/console"), [this](Request request, Responder responder) {
        _respond("console", std::move(responder), [&] { return m_pages->console(request); });
    });
    m_http.route(QStringLiteral("/console/<arg>"),
                 [this](const QString& account, Request request, Responder responder) {
                     _respond("conversation", std::move(responder),
                              [&] { return m_pages->conversation(account, request); });
                 });
    m_http.route(QStringLiteral("/console/<arg>/reply"), [this](const QString& account, Request request,
                                                                Responder responder) {
        _respond("reply", std::move(responder), [&] { return m_pages->reply(account, request); });
    });
    m_http.route(QStringLiteral("/events"), [this](Request request, Responder responder) {
        _respond("events", std::move(responder), [&] { return m_pages->events(request); });
    });
    m_http.route(QStringLiteral("/ads/<arg>"), [this](const QString& name, Request, Responder responder) {
        _respond("picture", std::move(responder), [&] { return m_pages->picture(name); });
    });
    m_http.route(QStringLiteral("/invite/<arg>"),
                 [this](const QString& code, Request request, Responder responder) {
                     _respond("invite", std::move(responder), [&] { return m_pages->invite(code, request); });
                 });
    m_http.route(QStringLiteral("/releases/<arg>"),
                 [this](const QString& name, Request, Responder responder) {
                     _respond("release", std::move(responder), [&] { return _releaseFile(name); });
                 });
    m_http.route(QStringLiteral("/download"), [this](Request, Responder responder) {
        _respond("download", std::move(responder), [&] { return m_pages->download(); });
    });
    m_http.route(QStringLiteral("/"), [this](Request request, Responder responder) {
        _respond("index", std::move(responder), [&] { return m_pages->index(request); });
    });
    // API callers get the same kind of JSON error as for an unknown method in _api, while a
    // browser gets a page.
    m_http.setMissingHandler([this](Request request, Responder responder) {
        _respond("missing", std::move(responder), [&] {
            if (request.url().path().startsWith(QLatin1String("/api/"))) {
                return QHttpServerResponse(ApiError::notFound(QStringLiteral("no such method")).toJson(),
                                           QHttpServerResponse::StatusCode::NotFound);
            }
            return Pages::html(QStringLiteral("找不到页面"), QStringLiteral("<h1>找不到页面</h1>"), 404);
        });
    });
}

// Runs `make` at once, on the calling thread, and sends exactly one response whether it returns or
// throws. An ApiError carries its own status and text to the client. Any other std::exception is
// logged in full here, and the client learns only "internal error" with status 500. Page handlers
// share this path, so their exceptions are answered in JSON too.
void DevService::_respond(const char* name, QHttpServerResponder&& responder,
                          const std::function<QHttpServerResponse()>& make)
{
    // A request reached us whole, so the next one on this connection gets a fresh size budget.
    m_tls->requestDispatched(responder.socket());
    QElapsedTimer timer;
    timer.start();
    QHttpServerResponse response = [&] {
        try {
            return make();
        } catch (const ApiError& e) {
            return QHttpServerResponse(e.toJson(), QHttpServerResponse::StatusCode(e.status()));
        } catch (const std::exception& e) {
            qCWarning(lcHttp) << name << "failed:" << e.what();
            return QHttpServerResponse(ApiError(500, QStringLiteral("internal error")).toJson(),
                                       QHttpServerResponse::StatusCode::InternalServerError);
        }
    }();
    // Only the route's name: paths and queries carry tokens, keys and order numbers.
    qCInfo(lcHttp).noquote() << name << int(response.statusCode()) << timer.elapsed() << "ms";
    response.write(std::move(responder));
}

// The checks run from the address inwards: unknown method 404, wrong verb 405, body too large 413,
// body not a JSON object 400. Only then is the method invoked, and it may throw an ApiError of its
// own, which _respond handles.
QHttpServerResponse DevService::_api(const QString& version, const QString& module, const QString& method,
                                     const QHttpServerRequest& request)
{
    const Api::Method* m = m_api->find(version, module, method);
    if (!m) {
        throw ApiError::notFound(QStringLiteral("no such method"));
    }
    const auto verb = request.method();
    // The first half rejects a POST to a non-POST method and anything else to a POST method. A PUT
    // to a GET method passes that half, as neither side is POST, and is caught by the second.
    if ((m->verb == Api::Verb::Post) != (verb == QHttpServerRequest::Method::Post) ||
        (m->verb == Api::Verb::Get && verb != QHttpServerRequest::Method::Get)) {
        throw ApiError(
            405, QStringLiteral("use %1").arg(QLatin1String(m->verb == Api::Verb::Post ? "POST" : "GET")));
    }
    const QByteArray body = request.body();
    // With the default limit a body of 65536 bytes is accepted and one of 65537 is refused.
    if (body.size() > m_options.maxBodyBytes) {
        throw ApiError(413, QStringLiteral("request too large"));
    }
    QJsonObject params;
    // An empty or blank body counts as no parameters, so a GET needs no body. A JSON array or a
    // bare value is refused even though it parses.
    if (!body.trimmed().isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            throw ApiError::badRequest(QStringLiteral("the body must be a JSON object"));
        }
        params = document.object();
    }
    Call call{Params(params), request.query(), request.remoteAddress(), std::nullopt};
    const QJsonValue result = m_api->invoke(*m, call);
    qCDebug(lcHttp).noquote() << verbName(verb) << module << method;
    // The value is wrapped under "result", so the answer is a JSON object whatever type the method
    // returned.
    return QHttpServerResponse(QJsonObject{{QStringLiteral("result"), result}});
}

} // namespace devservice
