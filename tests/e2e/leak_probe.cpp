// Leaks on purpose: the world runs it once to learn whether LeakSanitizer
// can stop threads (ptrace) inside its namespaces, and the world's
// self-test checks that the leak is reported with the sanitizer status.
#include <cstdlib>

void* volatile leaked = nullptr;

int main() {
    leaked = std::malloc(64);
    leaked = nullptr;
    return 0;
}
