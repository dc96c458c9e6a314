#include "lib/run.hpp"

int main(int argc, char** argv) { marvolt::lib::run(argc, argv); }
