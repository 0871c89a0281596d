/*
 * Runs the support chat on top of a message model and an on-disk store that both outlive the page.
 * Starting the page makes the model hold the signed-in account's conversation, fetches what is
 * newer than its newest confirmed id, and opens a push connection whose deliveries merely trigger
 * another fetch. Fetched messages are merged by uid, which also joins a message sent from here
 * with its confirmed copy. The network steps are coroutines that can finish after the page is
 * gone, so they check a QPointer before touching it. The picture and QR code pages at the end just
 * read their route's arguments.
 */
#include "support/support_page.h"

#include "account/user_model.h"
#include "app_config.h"
#include "rpc/message.h"
#include "shell/pelarin_app.h"
#include "util/task.h"

#include <QCoro/QCoroTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcSupport, "pelarin.support")

namespace pelarin {

namespace {
const QString addressKey = QStringLiteral("address");
const QString textKey = QStringLiteral("text");

// Yields an empty string both when there is no route and when the key is absent.
QString argument(const Route* route, const QString& key)
{
    return route ? route->arguments().toMap().value(key).toString() : QString();
}

// Pictures come from the web only: never a file of the user's, one of ours,
// or an address relative to the page.
QUrl webPicture(const QString& content)
{
    // Strict mode rejects a malformed address instead of repairing it. The host test then drops
    // forms such as "/a.png" or "https:a.png", which name no server.
    QUrl url(content.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return {};
    }
    return url;
}
} // namespace

SupportPageState::SupportPageState(PelarinApp& app, QObject* parent)
    : PageState(app, unnumbered, parent)
    , m_loader(app)
{
    m_loader.setRetry([this] { m_loader.setOperation(_firstLoad()); });
}

SupportPageState::~SupportPageState() = default;

void SupportPageState::start()
{
    const AppContext& ctx = context();
    // Both the subscription and the announcements in _deliver() use this topic, so it has to be
    // set before _connectPush(). User "ann" gives "clients/ann".
    m_topic = QStringLiteral("clients/") + ctx.user->username().value_or(QString());
    _adoptAccount();
    // Counted after _adoptAccount(), so a conversation just read from disk also takes this branch
    // and the loader is not shown for it.
    if (ctx.messages->count() > 0) {
        // The conversation from memory shows at once; only newer messages are asked for.
        m_loader.clearOperation();
        Q_EMIT scrollToBottom(false);
        spawn(_fetchNew(), "support messages");
    } else {
        m_loader.setOperation(_firstLoad());
    }
    // A connection object that already exists is kept, so starting again does not open a second
    // one.
    if (!m_push) {
        _connectPush();
    }
}

void SupportPageState::_adoptAccount()
{
    const AppContext& ctx = context();
    MessageModel& model = *ctx.messages;
    const qint64 account = ctx.user->id().value_or(0);
    // An empty model is loaded again even for the same account, since the store may hold messages
    // that memory does not.
    if (model.accountId() == account && model.count() > 0) {
        return;
    }
    // Never another account's messages, and the last run's at once.
    model.setMessages(ConversationStore(conversationFolder).load(account));
    model.setAccountId(account);
}

void SupportPageState::_save() const
{
    const MessageModel& model = *context().messages;
    ConversationStore(conversationFolder).saveLater(model.accountId(), model.messages());
}

// Ends just the push connection. A delivery still under way carries on and records its outcome in
// the model.
void SupportPageState::detached()
{
    if (m_push) {
        m_push->close();
        m_push.reset();
    }
}

// Searches from the end and skips local messages that have no id yet: with ids 41, 42 and an
// unsent one last, the result is 42. An empty or wholly unconfirmed conversation gives 0.
qint64 SupportPageState::_newestId() const
{
    const QList<Message>& all = context().messages->messages();
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->id) {
            return *it->id;
        }
    }
    return 0;
}

QCoro::Task<QList<Message>> SupportPageState::_fetch()
{
    const AppContext ctx = context();
    co_return co_await MessageProxy::of(ctx).list(_newestId());
}

QCoro::Task<> SupportPageState::_markRead(QList<Message> batch)
{
    const QPointer<SupportPageState> self(this);
    const AppContext ctx = context();
    // Direction 1 marks support's messages, 0 the user's own. The last one of support's in the
    // batch stands for those before it: with 7 and 8 from support and 9 from the user, 8 is
    // marked.
    const auto last = std::find_if(batch.crbegin(), batch.crend(),
                                   [](const Message& message) { return message.direction == 1; });
    if (last == batch.crend() || !last->id || *last->id <= 0) {
        co_return;
    }
    try {
        co_await MessageProxy::of(ctx).mark(*last->id);
    } catch (...) {
        qCDebug(lcSupport) << "marking as read failed";
        co_return;
    }
    // The local state follows only after the service has accepted the mark, and only while the
    // page is still mounted.
    if (self && self->mounted()) {
        ctx.messages->mark();
    }
}

// A failed fetch is not caught here, unlike in _fetchNew(): it leaves through the task that was
// handed to the loader.
QCoro::Task<int> SupportPageState::_firstLoad()
{
    const QPointer<SupportPageState> self(this);
    const QList<Message> fetched = co_await _fetch();
    if (self) {
        self->_merge(fetched, false);
    }
    co_return int(fetched.size());
}

QCoro::Task<> SupportPageState::_fetchNew()
{
    const QPointer<SupportPageState> self(this);
    // Declared outside the try block because the merge happens after it; a failure leaves the
    // conversation as it was.
    QList<Message> fetched;
    try {
        fetched = co_await _fetch();
    } catch (...) {
        qCDebug(lcSupport) << "fetching new messages failed";
        co_return;
    }
    if (self) {
        self->_merge(fetched, true);
    }
}

// Merging the same batch twice is harmless, which matters because a push, a reconnect and the
// refresh button can start overlapping fetches. An unknown uid is appended, a known one without an
// id is replaced by the confirmed copy, and a known one with an id is left alone.
void SupportPageState::_merge(const QList<Message>& fetched, bool animated)
{
    if (fetched.isEmpty()) {
        return;
    }
    MessageModel& model = *context().messages;
    bool changed = false;
    for (const Message& message : fetched) {
        const int row = model.rowOf(message.uid);
        if (row < 0) {
            model.append(message);
            changed = true;
        } else if (!model.at(row).id) {
            // A local message whose sending has not finished: its confirmed copy.
            model.replace(row, message);
            changed = true;
        }
    }
    if (changed) {
        _save();
    }
    Q_EMIT scrollToBottom(animated);
    // Queued behind the frame the new tiles asked for: they come first.
    QTimer::singleShot(0, this, [self = QPointer<SupportPageState>(this), fetched] {
        // The batch is captured by value, since the caller's list is gone by the time the timer
        // fires.
        if (self) {
            spawn(self->_markRead(fetched), "support mark read");
        }
    });
}

void SupportPageState::send(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    MessageModel& model = *context().messages;
    const Message local = Message::create(trimmed, *context().clock);
    // The message enters the model and the store before anything is sent, so it is kept even if
    // the request fails or the client ends meanwhile. _deliver() later finds it again by its uid.
    model.append(local);
    _save();
    if (model.count() > 1) {
        Q_EMIT scrollToBottom(true);
    }
    spawn(_deliver(local), "support send");
}

void SupportPageState::resend(int row)
{
    MessageModel& model = *context().messages;
    if (row < 0 || row >= model.count()) {
        return;
    }
    const Message& message = model.at(row);
    if (message.direction != 0 || message.delivery != Message::failed) {
        return;
    }
    // The same message again, uid and all: should the first try have reached
    // the service after all, it keeps one copy. Its tile is sending again,
    // so a second tap finds nothing to resend.
    const Message again = message.copyWith(std::nullopt, Message::sending);
    model.replace(row, again);
    _save();
    spawn(_deliver(again), "support resend");
}

// Runs to the end whether or not the page survives. A failed request is caught and becomes the
// tile's failed state, which is what resend() looks for.
QCoro::Task<> SupportPageState::_deliver(Message local)
{
    QPointer<SupportPageState> self(this);
    // What is needed after the awaits is copied out of the page now, because the members may no
    // longer exist when the coroutine resumes.
    const AppContext ctx = context();
    const std::chrono::milliseconds delay = replaceDelay;
    const QString topic = m_topic;
    MessageModel& model = *ctx.messages;
    const ConversationStore store(conversationFolder);

    std::optional<qint64> id;
    // Failure is the starting assumption; just a create() that returns without throwing changes
    // it.
    int delivery = Message::failed;
    try {
        id = co_await MessageProxy::of(ctx).create(local);
        delivery = Message::sent;
    } catch (...) {
        qCDebug(lcSupport) << "sending a message failed";
    }
    if (self && id) {
        // Sends can finish out of order, so the mark only rises: id 12 followed by 11 leaves 12.
        // It is raised before publishing, so that pushed() recognises the announcement when it
        // comes back on the same topic.
        self->m_highestSentId = std::max(self->m_highestSentId, *id);
        PushClient* push = self->m_push.get();
        if (push && push->isConnected() && !push->publish(topic, QByteArray::number(*id))) {
            qCDebug(lcSupport) << "announcing the new message failed";
        }
    }
    // The conversation outlives the page, so the tile's final state is kept even after it closed.
    if (model.rowOf(local.uid) < 0) {
        co_return;
    }
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(delay);
    co_await qCoro(wait).waitForTimeout();
    // Looked up again after the pause, as rows may have moved or the whole list been replaced in
    // the meantime.
    const int row = model.rowOf(local.uid);
    if (row >= 0) {
        model.replace(row, local.copyWith(id, delivery));
        store.saveLater(model.accountId(), model.messages());
    }
}

// The signals are connected before open(), so an early outcome is not missed. Without a configured
// server or a factory the page simply has no push client, and messages come by fetching.
void SupportPageState::_connectPush()
{
    const AppContext& ctx = context();
    if (!ctx.config->hasMqttServer() || !pushFactory) {
        return;
    }
    PushSettings settings;
    settings.host = ctx.config->mqttServer();
    settings.port = pushPort;
    settings.clientId = ctx.config->udid();
    settings.username = ctx.user->username().value_or(QString());
    settings.password = ctx.user->token().value_or(QString());
    settings.retryFirst = pushRetryFirst;
    settings.retryMax = pushRetryMax;
    m_push = pushFactory(settings);
    if (!m_push) {
        return;
    }
    PushClient* push = m_push.get();
    // A renewed token lets a connection whose login was refused try again.
    connect(ctx.user, &UserModel::changed, push, [push, user = ctx.user] {
        // The client is also this connection's context object, so Qt drops the connection when the
        // client is destroyed and the raw pointer is not used afterwards.
        push->setCredentials(user->username().value_or(QString()), user->token().value_or(QString()));
    });
    // What support wrote while the link was down was pushed to nobody.
    connect(push, &PushClient::restored, this, [this] { spawn(_fetchNew(), "support push restored"); });
    connect(push, &PushClient::opened, this, [this, push](bool connected) {
        // Ignores a client the page no longer owns.
        if (m_push.get() != push) {
            return;
        }
        if (!connected || !push->isConnected()) {
            // The page runs without push; the refresh button still works.
            push->close();
            // The client is emitting this very signal, so deleting it here would destroy the
            // sender in mid-call. Ownership is released first, which makes m_push null at once,
            // and the event loop deletes the object later.
            m_push.release()->deleteLater();
            return;
        }
        push->subscribe(m_topic);
    });
    connect(push, &PushClient::received, this, &SupportPageState::pushed);
    push->open();
}

// Payloads are hints, not messages: one delivery starts at most one fetch, however many payloads
// it has. With 57 as the highest id sent from here, "57" is ignored, while "58" or a text that is
// no number causes a fetch.
void SupportPageState::pushed(const QList<QByteArray>& payloads)
{
    // This page's own announcements carry ids it was given; anything else may be news.
    const bool news = std::any_of(payloads.cbegin(), payloads.cend(), [this](const QByteArray& payload) {
        bool number = false;
        const qint64 id = QString::fromUtf8(payload).toLongLong(&number, 10);
        return !number || id > m_highestSentId;
    });
    if (news) {
        spawn(_fetchNew(), "support push");
    }
}

void SupportPageState::refresh()
{
    spawn(_fetchNew(), "support refresh");
}

void SupportPageState::openHelp()
{
    openNamed(QStringLiteral("/help"));
}

void SupportPageState::copy(int row)
{
    const MessageModel& model = *context().messages;
    // The row comes from the view and may be out of date, so it is checked against the model as it
    // is now.
    if (row < 0 || row >= model.count()) {
        return;
    }
    app().platform().copyText(model.at(row).content);
    app().messenger().showSnackbar(copiedText);
}

void SupportPageState::openLink(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                           scheme != QLatin1String("pelarin"))) {
        return;
    }
    app().openUrl(url);
}

void SupportPageState::openImage(const QString& address)
{
    // Only the check uses the parsed address; the route gets the original string, which
    // ImagePageState::address() parses again.
    if (!pictureAddress(address).isEmpty()) {
        openNamed(QStringLiteral("/image"), {{addressKey, address}});
    }
}

QUrl SupportPageState::pictureAddress(const QString& content) const
{
    return webPicture(content);
}

void SupportPageState::openQrcode(const QString& text)
{
    openNamed(QStringLiteral("/qrcode"), {{textKey, text}});
}

void SupportPageState::scrolled(double maxExtent, double offset)
{
    // With an extent of 1000, an offset of 900 leaves 100 and shows the button, while 928 leaves
    // exactly 72 and does not. The signal goes out on a change alone, not on each scroll step.
    const bool show = maxExtent - offset > jumpDistance;
    if (show != m_showJump) {
        m_showJump = show;
        Q_EMIT showJumpChanged();
    }
}

int SupportPageState::kind(int type) const
{
    switch (type) {
    case Message::link:
        return LinkKind;
    case Message::picture:
        return PictureKind;
    case Message::qrcode:
        return QrcodeKind;
    default:
        return TextKind;
    }
}

QString SupportPageState::timeLabel(const QDateTime& createdAt) const
{
    // A throwaway message carries the time, so the label comes from the same Message::at() rule,
    // measured against the injected clock.
    Message message;
    message.createdAt = createdAt;
    return message.at(context().clock->now());
}

ImagePageState::ImagePageState(PelarinApp& app, QObject* parent)
    : PageState(app, unnumbered, parent)
{
}

QUrl ImagePageState::address() const
{
    // Validated here as well, so the page does not depend on having been opened through
    // openImage().
    return webPicture(argument(route(), addressKey));
}

QrcodePageState::QrcodePageState(PelarinApp& app, QObject* parent)
    : PageState(app, unnumbered, parent)
{
}

QString QrcodePageState::text() const
{
    return argument(route(), textKey);
}

} // namespace pelarin
