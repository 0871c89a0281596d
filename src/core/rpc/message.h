#pragma once

#include "rpc/pelarin.h"
#include "support/message.h"

namespace pelarin {

// The service module "messages" (API v1). Every call bypasses the response cache.
class MessageProxy : public PelarinModule {
public:
    MessageProxy(const AppContext& context, Account account)
        : PelarinModule(context, QStringLiteral("messages"), QStringLiteral("v1"), std::move(account))
    {
    }
    static MessageProxy of(const AppContext& context) { return MessageProxy(context, accountOf(context)); }

    // The messages newer than the given id (0: all), oldest first; one
    // malformed message fails the call.
    QCoro::Task<QList<Message>> list(qint64 messageId) const;
    // The id the service gave the new message.
    QCoro::Task<qint64> create(const Message& message) const;
    QCoro::Task<qint64> unread() const;
    QCoro::Task<qint64> mark(qint64 messageId) const;

private:
    // Throws ResponseFormatError on a missing member or one of the wrong kind.
    static Message _buildMessage(const QJsonValue& value);
};

} // namespace pelarin
