/*
 * Builds the HTML pages a browser sees: mock payment, support console, event list, pictures,
 * invitation and download. Handlers read and change data through the Backend and its Store, and
 * wrap their markup with html(), which adds the common head and headers. Payment pages are opened
 * by a key stored with the order. Console pages need a cookie that console() sets, so
 * /console?key=... has to be visited first. Successful form posts end in a redirect to a page that
 * shows the new state.
 */
#include "pages.h"

#include "api_error.h"
#include "secrets.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

namespace devservice {

namespace {
// console() sets this cookie and _consoleAllowed() looks for it.
constexpr auto cookieName = "pelarin_console";

// For text placed in markup or in a double-quoted attribute; html() inserts its body argument
// unescaped, so callers apply this themselves.
QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// Shown in the time zone of the machine the service runs on, not the browser's.
QString localTime(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A form body (application/x-www-form-urlencoded), where "+" is a space.
QUrlQuery formOf(const QHttpServerRequest& request)
{
    QByteArray body = request.body();
    // QUrlQuery leaves "+" alone, so it is replaced before parsing. A typed plus arrives as %2B
    // and is not touched: "a+b%2B" becomes "a%20b%2B" and decodes to "a b+".
    body.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(body));
}

// A field missing from the form gives an empty string, the same as one left blank.
QString formValue(const QUrlQuery& form, const char* key)
{
    return form.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// Status 303 makes the browser fetch the location with GET even after a POST, so reloading the
// result does not send the form again. The caller must already have percent-encoded the location.
QHttpServerResponse redirect(const QString& location)
{
    QHttpServerResponse response(QHttpServerResponse::StatusCode::SeeOther);
    response.setHeader("Location", location.toUtf8());
    return response;
}

// Order states: 0 awaiting payment, 1 payment in progress, 2 paid, 3 cancelled. payPage() moves 0
// to 1, and payAction() moves 0 or 1 to 3. An unknown state is shown as its number.
QString stateLabel(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral("待支付");
    case 1:
        return QStringLiteral("支付中");
    case 2:
        return QStringLiteral("支付成功");
    case 3:
        return QStringLiteral("支付取消");
    default:
        return QString::number(state);
    }
}

// Message types: 1 link, 2 picture, 3 QR code; 0 and unknown values count as text. The numbers
// must match the select options in conversation() and the range accepted by reply().
QString typeLabel(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("链接");
    case 2:
        return QStringLiteral("图片");
    case 3:
        return QStringLiteral("二维码");
    default:
        return QStringLiteral("文字");
    }
}

// Placed in the head by html(), which reads it as Latin-1, so keep it to ASCII. The class names
// are used by the markup in the handlers below.
const char* const style = R"(
body{font-family:"Noto Sans CJK SC",sans-serif;background:#262022;color:#eee;margin:0;padding:24px}
main{max-width:760px;margin:auto}
a{color:#FDD904}
h1{font-size:22px}
table{border-collapse:collapse;width:100%}
td,th{border-bottom:1px solid #444;padding:6px 8px;text-align:left;vertical-align:top}
.card{background:#332c2f;border-radius:12px;padding:20px;margin:16px 0}
.amount{font-size:36px;color:#FDD904}
button{background:#FDD904;color:#000;border:0;border-radius:20px;padding:10px 28px;font-size:16px;cursor:pointer}
button.plain{background:#555;color:#eee}
textarea{width:100%;min-height:80px;background:#1d191a;color:#eee;border:1px solid #555;border-radius:6px}
.me{color:#ccc}.support{color:#FDD904}.muted{color:#999;font-size:13px}
.msg{margin:10px 0;padding:10px;border-radius:8px;background:#332c2f;white-space:pre-wrap;word-break:break-all}
)";
} // namespace

// The console key is kept as UTF-8 bytes, the form in which it is compared with the cookie header
// and the key from the address.
Pages::Pages(Backend& backend, QString consoleKey, QString picturesDir)
    : m_backend(backend)
    , m_consoleKey(consoleKey.toUtf8())
    , m_picturesDir(std::move(picturesDir))
{
}

// The title is escaped here, the body is not: it must be finished markup. A refreshSeconds above
// zero makes the browser reload the page at that interval.
QHttpServerResponse Pages::html(const QString& title, const QString& body, int status, int refreshSeconds)
{
    QString page = QStringLiteral("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                                  "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">");
    if (refreshSeconds > 0) {
        page += QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1\">").arg(refreshSeconds);
    }
    // A single arg() call fills the three markers in one pass, so a "%1" typed into a chat message
    // stays as it is. Chained calls would replace it with the next value.
    page += QStringLiteral("<title>%1</title><style>%2</style></head><body><main>%3</main></body></html>")
                .arg(esc(title), QLatin1String(style), body);
    QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"), page.toUtf8(),
                                 QHttpServerResponse::StatusCode(status));
    // Nothing loads unless listed: no scripts at all, styles only inline (the style element and
    // style attributes need this), forms only to this service, and no framing by other pages.
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' https: data:; "
                       "form-action 'self'; frame-ancestors 'none'");
    // Pages carry order keys and support messages, so caches must not store them.
    response.setHeader("Cache-Control", "no-store");
    // The payment page has the order key in its address; this keeps the address out of requests
    // made from the page.
    response.setHeader("Referrer-Policy", "no-referrer");
    return response;
}

QHttpServerResponse Pages::index(const QHttpServerRequest&)
{
    return html(
        QStringLiteral("Pelarin 开发服务"),
        QStringLiteral("<h1>Pelarin 开发服务</h1><p>客户端的接口在 <code>/api/</code> 下。</p><ul>"
                       "<li><a href=\"/console\">客服控制台</a></li>"
                       "<li><a href=\"/events\">统计事件</a></li>"
                       "<li><a href=\"/download\">下载页</a></li></ul>"
                       "<p class=\"muted\">控制台和事件页需要数据目录里 console-key 文件中的密钥：打开 "
                       "/console?key=密钥 一次即可。</p>"));
}

// ---- payment

QHttpServerResponse Pages::payPage(const QString& tradeNo, const QHttpServerRequest& request)
{
    const QString key = request.query().queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    Store& store = m_backend.store();
    QSqlQuery q =
        store.run("SELECT pay_key, plan_name, amount, state FROM orders WHERE out_trade_no = ?", {tradeNo});
    // next() must come first, since it moves the query onto the row that value() reads. An unknown
    // order and a wrong key get the same 404 page, so the answer does not tell which order numbers
    // exist.
    if (!q.next() || !sameSecret(q.value(0).toByteArray(), key.toUtf8())) {
        return html(QStringLiteral("订单不存在"), QStringLiteral("<h1>订单不存在</h1>"), 404);
    }
    int state = q.value(3).toInt();
    if (state == 0) {
        // Opening the payment page starts the payment.
        store.run("UPDATE orders SET state = 1 WHERE out_trade_no = ? AND state = 0", {tradeNo});
        // The row was read before the update, so the local copy is moved along too; otherwise the
        // page would show the old label and no buttons.
        state = 1;
    }
    QString body = QStringLiteral("<h1>模拟支付</h1><div class=\"card\"><p>%1</p><p class=\"amount\">%2</p>"
                                  "<p class=\"muted\">订单号 %3 · %4</p></div>")
                       .arg(esc(q.value(1).toString()), esc(Backend::price(q.value(2).toLongLong())),
                            esc(tradeNo), esc(stateLabel(state)));
    // State 0 has become 1 above, so an open order gets the buttons here. A paid order gets a
    // note, and a cancelled one only the card with its label.
    if (state == 1) {
        // Both forms post to this path plus /confirm or /cancel, with the order key in a hidden
        // field because payAction() checks it again.
        const QString action = QStringLiteral("/pay/") + esc(tradeNo);
        body += QStringLiteral(
                    "<p>这是开发服务的模拟收银台，不会产生任何真实扣款。</p>"
                    "<form method=\"post\" action=\"%1/confirm\" style=\"display:inline\">"
                    "<input type=\"hidden\" name=\"key\" value=\"%2\"><button>确认支付</button></form> "
                    "<form method=\"post\" action=\"%1/cancel\" style=\"display:inline\">"
                    "<input type=\"hidden\" name=\"key\" value=\"%2\">"
                    "<button class=\"plain\">取消订单</button></form>")
                    .arg(action, esc(key));
    } else if (state == 2) {
        body += QStringLiteral("<p>已支付，请回到客户端查看会员时间。</p>");
    }
    return html(QStringLiteral("模拟支付"), body);
}

QHttpServerResponse Pages::payAction(const QString& tradeNo, const QString& action,
                                     const QHttpServerRequest& request)
{
    // Only a POST may change an order, so merely following or preloading a link does not pay or
    // cancel it.
    if (request.method() != QHttpServerRequest::Method::Post) {
        return html(QStringLiteral("不支持"), QStringLiteral("<h1>请使用页面上的按钮</h1>"), 405);
    }
    // Taken from the form body, not from the address as in payPage().
    const QString key = formValue(formOf(request), "key");
    Store& store = m_backend.store();
    QSqlQuery q = store.run("SELECT pay_key, state FROM orders WHERE out_trade_no = ?", {tradeNo});
    if (!q.next() || !sameSecret(q.value(0).toByteArray(), key.toUtf8())) {
        return html(QStringLiteral("订单不存在"), QStringLiteral("<h1>订单不存在</h1>"), 404);
    }
    // Leads back to payPage(), which shows whatever state the order then has. The key is
    // percent-encoded, as characters such as "&" or "+" would otherwise change the query.
    const QString back = QStringLiteral("/pay/") + tradeNo + QStringLiteral("?key=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(key));
    if (action == QLatin1String("confirm")) {
        m_backend.confirmPayment(tradeNo);
    } else if (action == QLatin1String("cancel")) {
        // The state condition leaves a paid order alone: a cancel sent from a stale page after
        // payment changes no row, and the redirect shows the order as paid.
        store.run("UPDATE orders SET state = 3 WHERE out_trade_no = ? AND state IN (0, 1)", {tradeNo});
    } else {
        return html(QStringLiteral("不支持"), QStringLiteral("<h1>不支持的操作</h1>"), 404);
    }
    return redirect(back);
}

// ---- support console

bool Pages::_consoleAllowed(const QHttpServerRequest& request) const
{
    // The header holds all cookies in one line, such as "a=1; pelarin_console=K". It is split at
    // the semicolons and each part trimmed, since a space follows the separator.
    const QByteArray cookies = request.value("Cookie");
    for (const QByteArray& part : cookies.split(';')) {
        const QByteArray item = part.trimmed();
        // The "=" belongs to the prefix, so a cookie whose name merely begins the same way does
        // not match.
        const QByteArray prefix = QByteArray(cookieName) + '=';
        if (item.startsWith(prefix) && sameSecret(item.mid(prefix.size()), m_consoleKey)) {
            return true;
        }
    }
    return false;
}

QHttpServerResponse Pages::_consoleLocked() const
{
    return html(QStringLiteral("需要密钥"),
                QStringLiteral("<h1>需要控制台密钥</h1><p>密钥在开发服务数据目录的 <code>console-key</code> "
                               "文件里。打开 <code>/console?key=密钥</code> 一次，浏览器会记住它。</p>"),
                403);
}

// With a key in the address this only signs the browser in; without one it lists the conversations
// for a browser that has the cookie.
QHttpServerResponse Pages::console(const QHttpServerRequest& request)
{
    const QString key = request.query().queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    if (!key.isEmpty()) {
        // A wrong key is refused even when the browser already holds a valid cookie.
        if (!sameSecret(key.toUtf8(), m_consoleKey)) {
            return _consoleLocked();
        }
        // Into a cookie and out of the address bar.
        QHttpServerResponse response = redirect(QStringLiteral("/console"));
        // No lifetime is given, so the cookie lasts for the browser session. HttpOnly hides it
        // from scripts, and SameSite=Strict keeps it out of requests started by other sites, such
        // as a form posted to reply().
        response.setHeader("Set-Cookie", QByteArray(cookieName) + '=' + m_consoleKey +
                                             "; Path=/; Secure; HttpOnly; SameSite=Strict");
        return response;
    }
    if (!_consoleAllowed(request)) {
        return _consoleLocked();
    }
    // The inner query yields the message count and highest message id per account; the join then
    // fetches that newest message. With messages 5 and 9 from one account and 7 from another, the
    // first account is listed first, with message 9 and a count of 2.
    QSqlQuery q = m_backend.store().run(
        "SELECT g.account_id, g.n, m.content, m.direction, m.created_at FROM"
        " (SELECT account_id, COUNT(*) AS n, MAX(id) AS last FROM messages GROUP BY account_id) g"
        " JOIN messages m ON m.id = g.last ORDER BY g.last DESC LIMIT 200");
    QString rows;
    while (q.next()) {
        const QString id = QString::number(q.value(0).toLongLong());
        // Direction 0 is a message from the user, so a conversation waits for an answer while its
        // newest message has it.
        const bool waiting = q.value(3).toInt() == 0;
        // The preview is cut to 60 characters before escaping; cutting afterwards could split an
        // entity such as "&amp;".
        rows += QStringLiteral("<tr><td><a href=\"/console/%1\">%1</a></td><td>%2</td><td>%3</td><td>%4</td>"
                               "<td class=\"muted\">%5</td></tr>")
                    .arg(id, QString::number(q.value(1).toLongLong()),
                         waiting ? QStringLiteral("<b class=\"support\">待回复</b>") : QString(),
                         esc(q.value(2).toString().left(60)), esc(localTime(q.value(4).toLongLong())));
    }
    if (rows.isEmpty()) {
        rows = QStringLiteral("<tr><td colspan=\"5\">还没有任何会话</td></tr>");
    }
    // Reloads every 10 seconds, so new messages turn up without any action.
    return html(
        QStringLiteral("客服控制台"),
        QStringLiteral("<h1>客服控制台</h1><p><a href=\"/events\">统计事件</a></p>"
                       "<table><tr><th>帐号</th><th>消息</th><th></th><th>最新消息</th><th>时间</th></tr>"
                       "%1</table>")
            .arg(rows),
        200, 10);
}

QHttpServerResponse Pages::conversation(const QString& accountId, const QHttpServerRequest& request)
{
    if (!_consoleAllowed(request)) {
        return _consoleLocked();
    }
    bool ok = false;
    // From here on the number is used instead of the path text, so it can go into links and markup
    // without escaping.
    const qint64 id = accountId.toLongLong(&ok);
    if (!ok || !m_backend.account(id)) {
        return html(QStringLiteral("没有这个帐号"), QStringLiteral("<h1>没有这个帐号</h1>"), 404);
    }
    // Descending order makes the limit keep the newest 200 messages. The loop prepends each one,
    // so the page still reads from oldest to newest.
    QSqlQuery q =
        m_backend.store().run("SELECT id, content, type, direction, created_at, read_at FROM messages"
                              " WHERE account_id = ? ORDER BY id DESC LIMIT 200",
                              {id});
    QStringList messages;
    while (q.next()) {
        const bool fromSupport = q.value(3).toInt() != 0;
        QString note = esc(localTime(q.value(4).toLongLong())) + QStringLiteral(" · ") +
                       esc(typeLabel(q.value(2).toInt())) + QStringLiteral(" · #") +
                       QString::number(q.value(0).toLongLong());
        // The read mark is shown for support's messages only: unread while read_at is null, read
        // afterwards.
        if (fromSupport) {
            note += q.value(5).isNull() ? QStringLiteral(" · 未读") : QStringLiteral(" · 已读");
        }
        messages.prepend(QStringLiteral("<div class=\"msg\"><span class=\"%1\">%2</span> "
                                        "<span class=\"muted\">%3</span><br>%4</div>")
                             .arg(fromSupport ? QStringLiteral("support") : QStringLiteral("me"),
                                  fromSupport ? QStringLiteral("客服") : QStringLiteral("用户"), note,
                                  esc(q.value(1).toString())));
    }
    const QString body =
        QStringLiteral(
            "<p><a href=\"/console\">← 全部会话</a> · <a href=\"/console/%1\">刷新</a></p>"
            "<h1>帐号 %1</h1>%2"
            "<form method=\"post\" action=\"/console/%1/reply\" class=\"card\">"
            "<textarea name=\"content\" required maxlength=\"4000\"></textarea>"
            "<p><select name=\"type\"><option value=\"0\">文字</option><option value=\"1\">链接</option>"
            "<option value=\"2\">图片地址</option><option value=\"3\">二维码内容</option></select> "
            "<button>回复</button></p></form>")
            .arg(QString::number(id), messages.join(QString()));
    return html(QStringLiteral("帐号 %1").arg(id), body);
}

// Target of the form in conversation(). It stores the reply through the Backend and redirects to
// the conversation, where the new message then appears.
QHttpServerResponse Pages::reply(const QString& accountId, const QHttpServerRequest& request)
{
    if (!_consoleAllowed(request)) {
        return _consoleLocked();
    }
    if (request.method() != QHttpServerRequest::Method::Post) {
        return html(QStringLiteral("不支持"), QStringLiteral("<h1>请使用页面上的表单</h1>"), 405);
    }
    bool ok = false;
    const qint64 id = accountId.toLongLong(&ok);
    if (!ok || !m_backend.account(id)) {
        return html(QStringLiteral("没有这个帐号"), QStringLiteral("<h1>没有这个帐号</h1>"), 404);
    }
    const QUrlQuery form = formOf(request);
    const QString content = formValue(form, "content");
    const int type = formValue(form, "type").toInt(&ok);
    // The limits of the form bind only the browser, so they are checked again. Exactly 4000 UTF-16
    // units pass and 4001 do not; a missing type fails in toInt() and clears ok.
    if (content.trimmed().isEmpty() || content.size() > 4000 || !ok || type < 0 || type > 3) {
        return html(QStringLiteral("无法发送"), QStringLiteral("<h1>回复不能为空，也不能超过 4000 字</h1>"),
                    400);
    }
    m_backend.reply(id, content, type);
    return redirect(QStringLiteral("/console/") + QString::number(id));
}

QHttpServerResponse Pages::events(const QHttpServerRequest& request)
{
    if (!_consoleAllowed(request)) {
        return _consoleLocked();
    }
    // The loop reads these columns by position, so a change in their order has to be carried into
    // the indexes below.
    QSqlQuery q = m_backend.store().run("SELECT received_at, udid, user_id, os, version, biz, p1, p2, p3, p4"
                                        " FROM events ORDER BY id DESC LIMIT 200");
    QString rows;
    while (q.next()) {
        // Cells are added in the order of the table headings: time, kind, p1 to p4, account,
        // device, system, version. A new column also needs a heading and a larger colspan in the
        // empty row.
        QStringList cells{esc(localTime(q.value(0).toLongLong()))};
        const int biz = q.value(5).toInt();
        // 1004 is labelled as a page event and 1005 as a click; other values appear as the bare
        // number.
        cells << (biz == 1004   ? QStringLiteral("页面 1004")
                  : biz == 1005 ? QStringLiteral("点击 1005")
                                : QString::number(biz));
        // Columns 6 to 9 are p1 to p4. A null gives an empty cell, which keeps it distinct from a
        // recorded 0.
        for (int i = 6; i <= 9; ++i) {
            cells << (q.value(i).isNull() ? QString() : QString::number(q.value(i).toLongLong()));
        }
        // The account is empty when the event has no user_id, and the device id is shortened to
        // its first 12 characters.
        cells << (q.value(2).isNull() ? QString() : QString::number(q.value(2).toLongLong()))
              << esc(q.value(1).toString().left(12)) << esc(q.value(3).toString())
              << esc(q.value(4).toString());
        rows += QStringLiteral("<tr><td>") + cells.join(QStringLiteral("</td><td>")) +
                QStringLiteral("</td></tr>");
    }
    if (rows.isEmpty()) {
        rows = QStringLiteral("<tr><td colspan=\"10\">还没有事件</td></tr>");
    }
    // The interval of 5 seconds is also stated in the page text, so change both together.
    return html(
        QStringLiteral("统计事件"),
        QStringLiteral("<h1>最近的统计事件</h1><p><a href=\"/console\">客服控制台</a> · 每 5 秒刷新</p>"
                       "<table><tr><th>时间</th><th>类型</th><th>p1 页面</th><th>p2</th><th>p3</th>"
                       "<th>p4</th><th>帐号</th><th>设备</th><th>系统</th><th>版本</th></tr>%1</table>")
            .arg(rows),
        200, 5);
}

// ---- pictures and landing pages

QHttpServerResponse Pages::picture(const QString& name)
{
    // The name becomes part of a file path, so it must start with a letter or digit and may not
    // contain a slash. "logo.png" passes, while "../ca.key" and ".hidden" get 404.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    if (!plain.match(name).hasMatch()) {
        return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
    }
    // A picture of the same name in the data folder replaces the built-in one.
    QFile file(QDir(m_picturesDir).filePath(name));
    // Falls back to the picture compiled into the program's resources; if that does not exist
    // either, open() fails and the answer is 404.
    if (!file.exists()) {
        file.setFileName(QStringLiteral(":/devservice/assets/") + name);
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
    }
    // The ending is compared case-sensitively, so "logo.PNG" is sent as application/octet-stream.
    const QByteArray type = name.endsWith(QLatin1String(".png"))   ? "image/png"
                            : name.endsWith(QLatin1String(".svg")) ? "image/svg+xml"
                            : name.endsWith(QLatin1String(".jpg")) ? "image/jpeg"
                                                                   : "application/octet-stream";
    QHttpServerResponse response(type, file.readAll());
    // Browsers may reuse the picture for 300 seconds, so a replaced file can take five minutes to
    // show.
    response.setHeader("Cache-Control", "max-age=300");
    return response;
}

QHttpServerResponse Pages::invite(const QString& code, const QHttpServerRequest& request)
{
    // Brings a typed or pasted code into one form before the lookup: " ab12 " becomes "AB12", and
    // anything past 16 characters is dropped.
    const QString clean = code.trimmed().toUpper().left(16);
    // Only a code that belongs to an account is stored. The page below is the same for an unknown
    // code, which is shown but leaves no entry in invites.
    if (m_backend.store().run("SELECT 1 FROM accounts WHERE invite_code = ?", {clean}).next()) {
        // Remembered for a day: an account registered from this address gets the code.
        m_backend.store().run(
            "INSERT OR REPLACE INTO invites (address, code, seen_at) VALUES (?, ?, ?)",
            {request.remoteAddress().toString(), clean, m_backend.now().toMSecsSinceEpoch()});
    }
    return html(QStringLiteral("邀请"),
                QStringLiteral("<h1>好友邀请您使用 Pelarin</h1><div class=\"card\"><p>邀请码</p>"
                               "<p class=\"amount\">%1</p></div><p><a href=\"/download\">下载客户端</a></p>")
                    .arg(esc(clean)));
}

QHttpServerResponse Pages::download()
{
    return html(QStringLiteral("下载"),
                QStringLiteral("<h1>下载 Pelarin</h1><p>这是开发服务的下载页。开发版请在源码目录运行 "
                               "<code>./scripts/run.sh</code>。</p>"));
}

} // namespace devservice
