// barshow: the appointment bar graph DAYBAR.BAR as a picture (see barshow.cpp).
#include "tools/barshow/barshow.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) {
    dos_startstreams();
    return tool_finish("barshow", barshow_run(argc, argv));
}
