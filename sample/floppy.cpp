// The sample installation floppy: the banner and the pages remsetup shows,
// as DOS text files (lines ended by CR LF) in a directory of their own,
// which drive A can be pointed at (DOS_DRIVE_A). Each question page says what
// to enter; remsetup draws the entry field under it.
#include <string>
#include <vector>

#include "formats/fileio.h"
#include "sample/mksample.h"

namespace sample {
namespace {

struct Page {
    const char* file;
    std::vector<const char*> lines;
};

// The banner's two lines have at most 44 characters, the pages' lines fewer
// than 119, so that none is cut or wrapped.
const std::vector<Page> kFloppy = {
    {"ORVHEAD.TXT", {"ORVELLO Group Productivity - Remote Site", "Installation Disk 1 of 1, Version 2.2"}},
    {"ORVRDMN.TXT",
     {"REMOTE SITE SET-UP: MAIL DOMAIN", "",
      "This site keeps a mail domain of its own. Enter the domain's ID: one to eight letters",
      "or digits, the name under which the other sites send mail here (for example ACME)."}},
    {"ORVRDALF.TXT",
     {"REMOTE SITE SET-UP: DOMAIN NAME", "",
      "Enter the domain's name as the other sites will see it in their address lists,",
      "up to 25 characters. Press Enter to keep REMOTE ORVELLO DOMAIN."}},
    {"ORVSTWRK.TXT",
     {"PLEASE WAIT", "", "The set-up is updating the files and tables of this site."}},
    {"ORVUSER.TXT",
     {"REMOTE SITE SET-UP: USER", "",
      "Enter the user ID of the person who works at this site, one to eight letters or digits."}},
    {"ORVUNAM.TXT",
     {"REMOTE SITE SET-UP: USER NAME", "",
      "Enter the user's full name, up to 25 characters. Press Enter to set it later",
      "with the IDENT utility."}},
    {"ORVHMDM.TXT",
     {"REMOTE SITE SET-UP: HOST", "",
      "Enter the ID of the host domain this site dials to exchange mail.",
      "Press Enter if this site does not dial a host."}},
    {"ORVHNAM.TXT",
     {"REMOTE SITE SET-UP: HOST NAME", "", "Enter the host's name, up to 25 characters."}},
    {"ORVCOMP.TXT",
     {"REMOTE SITE SET-UP: MODEM PORT", "",
      "Enter the serial port of the modem: 1 for COM1, 2 for COM2.",
      "Press Enter if the host is not reached through a modem."}},
    {"ORVHTEL.TXT",
     {"REMOTE SITE SET-UP: HOST TELEPHONE", "",
      "Enter the telephone number the modem dials, as the modem takes it (for example 9,5550100)."}},
};

}  // namespace

bool write_floppy(const std::string& dir, int& files, std::string& why) {
    if (!fmt_mkdirs(dir)) return cannot_write(dir, why);
    for (const Page& p : kFloppy) {
        std::string text;
        for (const char* line : p.lines) (text += line) += "\r\n";
        std::string path = fmt_join(dir, p.file);
        if (!fmt_writefile(path, Bytes(text.begin(), text.end()))) return cannot_write(path, why);
    }
    files = static_cast<int>(kFloppy.size());
    return true;
}

}  // namespace sample
