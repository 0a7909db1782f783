// phonemig: not built yet; prints its usage text and exits 9.
#include <cstdio>

int main() {
    std::printf("USAGE: phonemig\n");
    return 9;
}
