/*
 * Hands the command line to `tolva::run` and returns its exit code.
 */
#include "app/run.hpp"

int main(int argc, char **argv) { return tolva::run(argc, argv); }
