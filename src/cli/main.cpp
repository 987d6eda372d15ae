/*
 * Hands the process's arguments to CliMain and exits with the status it returns.
 */
#include "cli/cli_main.h"

using namespace stbflash;

int main(int argc, char** argv) { return CliMain(argc, argv); }
