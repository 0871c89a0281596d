#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>
#include <stdexcept>

namespace pelarin {

class DeploymentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the service is and which extra authority to trust.
struct Deployment {
    QUrl apiUrl;
    QString caFile; // empty: only the system's authorities
};

// Command-line option first, then the environment (PELARIN_API, PELARIN_CA_FILE),
// then the build's default. Throws DeploymentError for an address that is not https.
Deployment
resolveDeployment(const std::optional<QString>& apiOption, const std::optional<QString>& caFileOption,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

} // namespace pelarin
