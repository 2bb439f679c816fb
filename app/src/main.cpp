/*
 * Entry point that hands control to run and exits with status 0 once it returns.
 */
#include "run.hpp"

int main() {
    selkwarden::run();
    return 0;
}
