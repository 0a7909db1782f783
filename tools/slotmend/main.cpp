// slotmend: not built yet; prints its usage text and exits 9.
#include <cstdio>

int main() {
    std::printf("USAGE: slotmend\n");
    return 9;
}
