// The release program: run_program (program.h) with nothing fixed by its caller.

#include "program.h"

int main(int argc, char** argv) { brevora::end_process(brevora::run_program(argc, argv, {})); }
