/*
 * Starts the application, handing marvolt::lib::run the command line and load_window_module.
 */
#include "lib/run.hpp"
#include "lib/window_module.hpp"

int main(int argc, char** argv) { marvolt::lib::run(argc, argv, marvolt::lib::load_window_module); }
