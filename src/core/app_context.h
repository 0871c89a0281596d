#pragma once

namespace pelarin {

class AppConfig;
class Clock;
class Jrpc;
class MessageModel;
class NodeModel;
class PreferenceStore;
class UserModel;

// The process-wide objects a screen reaches through its context. Made once
// at start-up (tests make their own), never owned by the context itself.
struct AppContext {
    AppConfig* config = nullptr;
    Jrpc* jrpc = nullptr;
    PreferenceStore* preferences = nullptr;
    UserModel* user = nullptr;
    const Clock* clock = nullptr;
    NodeModel* node = nullptr;
    MessageModel* messages = nullptr;
};

} // namespace pelarin
