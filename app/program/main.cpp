/*
 * Process entry point that returns zindrel::main's result as the exit status.
 */
#include "app/program/start.hpp"

int main() { return zindrel::main(); }
