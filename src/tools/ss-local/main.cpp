/*
 * Starts the shared program as the local client.
 */
#include "program.h"

int main(int argc, char** argv)
{
    return pelarin::ssr::runProgram(argc, argv, false);
}
