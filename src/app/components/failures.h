#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace pelarin {

// The error view's texts for the three kinds of failure.
namespace failuretext {
inline const QString network = QStringLiteral("哎呀，网络走丢啦～～");
inline const QString loginExpired = QStringLiteral("登陆过期");
inline const QString service = QStringLiteral("服务异常");
inline const QString unknown = QStringLiteral("未知错误");
inline const QString retry = QStringLiteral("刷新重试");
} // namespace failuretext

// The service's error code when the failure is a JrpcError.
std::optional<int> serviceErrorCode(const std::exception_ptr& failure);

// What the error view says about a failure; a null failure (an operation
// that finished without a value) is unknown.
QString errorViewText(const std::exception_ptr& failure);

// The code by which the service says the login is no longer valid.
inline constexpr int loginExpiredCode = -401;

} // namespace pelarin
