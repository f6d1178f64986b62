#include <cstdio>

// Start-up is not built yet; the program only names itself.
int main() {
    std::puts("QV Audio 1.0.0: start-up is not built yet.");
    return 0;
}
