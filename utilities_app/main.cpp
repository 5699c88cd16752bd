#include "utilities_app/command_line.h"

int main(int argc, char** argv) { return vlutilities::programEntry(argc, argv); }
