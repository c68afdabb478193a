/*
 * Entry point that hands the command line to run_volcet and returns its status.
 */
#include "main/start.h"

int main(int argc, char** argv) { return volcet::run_volcet(argc, argv); }
