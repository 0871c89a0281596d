#pragma once

namespace pelarin {

// "pelarin --recover-system-proxy", run by an autostart entry at every login:
// a session that ended in a crash while connected gets the user's own proxy
// setting back even if the client is never opened again.
inline constexpr char recoveryCommandOption[] = "--recover-system-proxy";

// Whether the command line asks for the recovery alone.
bool wantsRecoveryOnly(int argc, char* argv[]);

// The start-up recovery of the system proxy, and nothing else: no window and
// no GUI application. Leaves a running client alone (it owns the system
// proxy) and returns at once when no crash was recorded. Gives the exit code.
int runRecoveryCommand(int argc, char* argv[]);

} // namespace pelarin
