#pragma once
// The program: chooses the run (help, command line, interactive) and performs it.
namespace zentrova::shell {

// Runs the program for the process's arguments and answers the exit status: 0 (help; command-line
// actions succeeded; an interactive run ended by the user, a signal or a launch handed to the running
// instance), 1 (command-line actions failed), 101 (start-up failed, the window or the bridge included).
// An interactive run ends the process itself once its main loop ends.
int run(int argc, char** argv);

}  // namespace zentrova::shell
