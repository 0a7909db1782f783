// A directory for every program, and snapshots of trees (see workdir.h).
#include "tests/support/workdir.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

void populate_for_programs(const TempDir& d) {
    d.write("VUVEZE.OVL", "the overlay");
    d.write("VUVEZE.OV1", "piece one");
    d.write("VUVEZE.OV2", "piece two");
    // Each file's text includes its own name, so no two of them have the same content.
    for (const char* t : {"MAILTOCO", "MAILNOTE", "MAILENCL", "ORVNGRUP", "MEETINGS", "ATTENDEE", "MEETNOTE",
                          "NEWTOCO"})
        d.write(t, std::string("records of ") + t);
    // write makes the FLOPPY and DATA directories itself.
    d.write("FLOPPY/ORVHEAD.TXT", "Banner\r\nLine two\r\n");
    d.write("DATA/DAYBAR.BAR", "an old bar graph");
}

std::map<std::string, std::string> tree_snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Names relative to root let snapshots of trees in different places compare equal, and the
        // map's sorting hides the unspecified iteration order.
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            // The slash keeps an empty directory apart from an empty file: "DATA/" against "DATA",
            // both with "".
            files[rel + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            files[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}
