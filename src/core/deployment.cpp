/*
 * Picks the service address and authority file from option, environment or default, then checks
 * the address before handing both back; the file's path is passed on unchecked.
 */
#include "deployment.h"

namespace pelarin {

Deployment resolveDeployment(const std::optional<QString>& apiOption,
                             const std::optional<QString>& caFileOption,
                             const QProcessEnvironment& environment)
{
    // Empty text counts as not given at both levels: with an empty option and PELARIN_API set, the
    // variable is used, and with both empty the fallback is.
    const auto pick = [&](const std::optional<QString>& option, const char* variable,
                          const QString& fallback) {
        if (option && !option->isEmpty()) {
            return *option;
        }
        const QString fromEnvironment = environment.value(QLatin1String(variable));
        return fromEnvironment.isEmpty() ? fallback : fromEnvironment;
    };

    Deployment deployment;
    const QString api = pick(apiOption, "PELARIN_API", QStringLiteral(PELARIN_API_DEFAULT));
    // Strict parsing makes a malformed address invalid instead of letting Qt repair it, so the
    // check below sees the mistake.
    deployment.apiUrl = QUrl(api, QUrl::StrictMode);
    if (!deployment.apiUrl.isValid() || deployment.apiUrl.scheme() != QLatin1String("https") ||
        deployment.apiUrl.host().isEmpty() || deployment.apiUrl.hasQuery()) {
        throw DeploymentError("the API endpoint must be an https:// address without a query: " +
                              api.toStdString());
    }
    deployment.caFile = pick(caFileOption, "PELARIN_CA_FILE", QString());
    return deployment;
}

} // namespace pelarin
