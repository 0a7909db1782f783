// tblreset: not built yet; prints its usage text and exits 9.
#include <cstdio>

int main() {
    std::printf("USAGE: tblreset\n");
    return 9;
}
