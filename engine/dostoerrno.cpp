// dostoerrno: turns a DOS error code into the run time's error number, the
// value the error record carries as "system error" (see derror.cpp).
#include "engine/internal.h"

int dostoerrno(int doserr) {
    switch (doserr) {
    case 1: case 7: case 9: case 12: case 13: return 14;
    case 2: case 3: case 18: return 2;
    case 4: return 24;
    case 5: case 16: return 13;
    case 6: return 9;
    case 8: return 12;
    case 10: case 11: return 8;
    case 14: case 15: return 6;
    case 17: return 18;
    default: return 6;
    }
}
