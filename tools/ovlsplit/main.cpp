// ovlsplit: not built yet; prints its usage text and exits 9.
#include <cstdio>

int main() {
    std::printf("USAGE: ovlsplit\n");
    return 9;
}
