#pragma once

/// The program: start-up, the run mode the command line chooses, the message loop, the orderly end.
/// Returns the process's exit status.
int runProgram(int argc, char** argv);
