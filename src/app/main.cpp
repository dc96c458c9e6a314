/*
 * Starts the program; run calls the loader only without "--headless".
 */
#include "app/run.hpp"
#include "app/window_module.hpp"

int main(int argc, char** argv) { marvolt::app::run(argc, argv, marvolt::app::load_window_module); }
