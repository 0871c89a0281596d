#pragma once

#include "account/user_model.h"
#include "app_config.h"
#include "app_context.h"
#include "fake_service.h"
#include "node/node.h"
#include "platform/device_info.h"
#include "platform/secure_store.h"
#include "rpc/jrpc.h"
#include "support/conversation_store.h"
#include "support/message.h"
#include "util/clock.h"
#include "util/preferences.h"

#include <QHash>
#include <QTemporaryDir>

#include <memory>

namespace pelarin::test {

// Device readings chosen by the test.
class ScriptedDeviceInfo final : public DeviceInfoSource {
public:
    PackageInfo package{QStringLiteral("Pelarin"), QStringLiteral("1.2.3"), QStringLiteral("45")};
    bool packageFails = false;
    QVariantMap info;
    bool infoFails = false;
    QString osVersionText;

    PackageInfo packageInfo() const override
    {
        if (packageFails) {
            throw DeviceInfoError("scripted failure");
        }
        return package;
    }
    QVariantMap deviceInfo(Os) const override
    {
        if (infoFails) {
            throw DeviceInfoError("scripted failure");
        }
        return info;
    }
    QString operatingSystemVersion() const override { return osVersionText; }
};

// A secure store in memory that can be switched off like a missing keychain,
// or made to refuse reads only (a locked keyring whose unlock prompt was
// dismissed) or changes only (no keyring, and the prompt to make one declined).
class MemorySecureStore final : public SecureStore {
public:
    bool available = true;
    bool readable = true;
    bool writable = true;
    QHash<QString, QString> entries;
    int calls = 0;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        check(readable);
        co_return entries.contains(key) ? std::optional<QString>(entries.value(key)) : std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        check(writable);
        entries.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        check(writable);
        entries.remove(key);
        co_return;
    }

private:
    void check(bool allowed)
    {
        ++calls;
        if (!available || !allowed) {
            throw SecureStoreError("no secure storage");
        }
    }
};

// The process-wide objects of the client, wired to a fake service and a
// private preference file, with a clock the test moves by hand.
struct TestContext {
    explicit TestContext(const QUrl& api, Os os = Os::Linux, JrpcOptions options = {})
        : device(std::make_shared<ScriptedDeviceInfo>())
        , config(os, device)
        , preferences(dir.filePath(QStringLiteral("preferences.json")), &secure)
        , user(preferences, clock)
    {
        options.baseUrl = api;
        if (options.extraCaCertificates.isEmpty() && options.caFile.isEmpty()) {
            options.extraCaCertificates = FakeService::caCertificates();
        }
        jrpc = std::make_unique<Jrpc>(std::move(options), clock);
        config.init();
    }

    // The conversation writer's thread may still be saving into `dir`.
    ~TestContext() { ConversationStore::waitForWriter(); }

    AppContext context()
    {
        return AppContext{&config, jrpc.get(), &preferences, &user, &clock, &node, &messages};
    }

    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<ScriptedDeviceInfo> device;
    MemorySecureStore secure;
    AppConfig config;
    PreferenceStore preferences;
    UserModel user;
    NodeModel node;
    MessageModel messages;
    std::unique_ptr<Jrpc> jrpc;
};

} // namespace pelarin::test
