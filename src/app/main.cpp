/*
 * Passes the process arguments on and returns the resulting exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return rezedevi::app::main(argc, argv); }
