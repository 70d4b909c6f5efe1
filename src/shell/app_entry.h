#pragma once
// The program: chooses the run (help, command line, interactive) and performs it.
namespace zentrova::shell {

// Runs the program for the process's arguments and answers the exit status: 0 (help; command-line
// actions succeeded), 1 (command-line actions failed), 101 (start-up failed), 2 (an interactive run,
// which needs the desktop window that this build does not contain).
int run(int argc, char** argv);

}  // namespace zentrova::shell
