/*
 * Prints the program's name and version, then exits with success.
 */
#include <cstdio>

int main() {
    std::puts("rezedevi 0.1.0");
    return 0;
}
