#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace pelarin {

// The platform could not keep the secret (no keychain, access denied).
class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's protected storage for credentials.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    // The stored secret, or nothing when there is none. Throws SecureStoreError,
    // also when the secret may be there but cannot be read now (a locked keyring).
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Throws SecureStoreError.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a missing entry succeeds. Throws SecureStoreError.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The user's keychain, credential manager or Secret Service, through qtkeychain.
class KeychainSecureStore final : public SecureStore {
public:
    explicit KeychainSecureStore(QString service);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};

} // namespace pelarin
