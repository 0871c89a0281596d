#pragma once

namespace pelarin::ssr {

// The whole program: options, listeners, signals; returns the exit code.
int runProgram(int argc, char** argv, bool server);

} // namespace pelarin::ssr
