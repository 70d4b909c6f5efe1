/*
 * Passes the command line to the shell, whose result becomes the exit status.
 */
#include "shell/app_entry.h"

int main(int argc, char** argv) { return zentrova::shell::run(argc, argv); }
