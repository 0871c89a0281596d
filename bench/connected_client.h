#pragma once

// A home page with fake local programs whose account may connect: a trial
// of a day, a recommended node that the fake service hands out.
#include "app_fixture.h"
#include "qml_fixture.h"
#include "ssr_uri.h"

#include <QDateTime>

namespace pelarin::bench {

struct Client : test::DesktopPrograms, test::QmlShell {
    Client()
        : QmlShell(Os::Windows, test::routesWithHome(), {400, 720}, factory(Os::Windows))
    {
        const QByteArray trial =
            QDateTime::currentDateTime().addDays(1).toUTC().toString(Qt::ISODate).toUtf8();
        service.script("/api/v1/users/info",
                       test::Answer::result(R"({"username":"u","trialExpiredAt":")" + trial + "\"}"));
        service.script("/api/v1/nodes/recommended",
                       test::Answer::result(R"({"id":7,"name":"东京","features":"","type":1})"));
        service.script("/api/v1/nodes/acquire",
                       test::Answer::result(
                           "{\"uri\":\"" +
                           test::ssrUri("127.0.0.1", "8388", "origin", "aes-256-cfb", "plain", "p").toUtf8() +
                           "\"}"));
        service.script("/api/v1/system/config", test::Answer::result("{}"));
        service.script("/api/v1/ads/banners", test::Answer::result("[]"));
    }
};

} // namespace pelarin::bench
