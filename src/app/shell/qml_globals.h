/*
 * Gives QML the models that C++ code already holds. Each struct registers one foreign class under
 * a QML name, and when an engine needs that singleton it calls create(), which fetches the
 * existing object through PelarinApp::current() and returns it by way of shared(). The PelarinApp
 * must therefore be made before QML touches these names.
 */
#pragma once

#include "account/user_model.h"
#include "app_config.h"
#include "node/node.h"
#include "proxy/proxy.h"
#include "shell/pelarin_app.h"
#include "support/message.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

// The process-wide models as QML singletons of the application module. They
// belong to the process, never to an engine.
namespace pelarin::qmlglobals {

// Claims the object for C++ before the engine receives it; otherwise the engine would delete the
// model when it is destroyed itself.
template <typename T> T* shared(T* object)
{
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

struct UserModelSingleton {
    // Needed for moc to read the registration macros below; the struct only carries them and
    // create().
    Q_GADGET
    QML_FOREIGN(pelarin::UserModel)
    QML_NAMED_ELEMENT(UserModel)
    QML_SINGLETON
public:
    static pelarin::UserModel* create(QQmlEngine*, QJSEngine*)
    {
        return shared(PelarinApp::current()->context().user);
    }
};

struct VpnProxySingleton {
    Q_GADGET
    QML_FOREIGN(pelarin::VpnProxy)
    QML_NAMED_ELEMENT(VpnProxy)
    QML_SINGLETON
public:
    // vpn() dereferences the pointer in Globals, which is null by default, so it must be set
    // before QML uses this name.
    static pelarin::VpnProxy* create(QQmlEngine*, QJSEngine*)
    {
        return shared(&PelarinApp::current()->vpn());
    }
};

struct AppConfigSingleton {
    Q_GADGET
    QML_FOREIGN(pelarin::AppConfig)
    QML_NAMED_ELEMENT(AppConfig)
    QML_SINGLETON
public:
    // The same object PelarinApp::title() takes the application name from.
    static pelarin::AppConfig* create(QQmlEngine*, QJSEngine*)
    {
        return shared(PelarinApp::current()->context().config);
    }
};

struct NodeModelSingleton {
    Q_GADGET
    QML_FOREIGN(pelarin::NodeModel)
    QML_NAMED_ELEMENT(NodeModel)
    QML_SINGLETON
public:
    // Looks the model up instead of making one, so a second engine would share its state.
    static pelarin::NodeModel* create(QQmlEngine*, QJSEngine*)
    {
        return shared(PelarinApp::current()->context().node);
    }
};

struct MessageModelSingleton {
    Q_GADGET
    QML_FOREIGN(pelarin::MessageModel)
    QML_NAMED_ELEMENT(MessageModel)
    QML_SINGLETON
public:
    static pelarin::MessageModel* create(QQmlEngine*, QJSEngine*)
    {
        return shared(PelarinApp::current()->context().messages);
    }
};

} // namespace pelarin::qmlglobals
