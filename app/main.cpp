// Program entry of the pattern authoring tool.
#include "app/KVProgram.h"

int main(int argc, char** argv) { return KVRunProgram(argc, argv); }
