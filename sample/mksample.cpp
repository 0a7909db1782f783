// mksample directory: writes sample data to try every tool on
// (scripts/demo.sh runs the five tools on it):
//
//   directory\                        a user's data directory
//     OCCUR, OCCUR.D, OCCUR.I         the calendar, about fifteen months around
//                                     today (calendar.cpp); key 0 = date,
//                                     start time, seq             (slotmend)
//     DIRECTRY, DIRECTRY.D, .I        the telephone directory (people.cpp)
//     NEWDIR.D                        the dictionary of the table phonemig
//                                     builds; the product ships it alone
//     ORVELLO.LOK                     the lock file, listing the three tables
//     MAILTOCO MAILNOTE MAILENCL      the mail and meeting tables, with their
//     ORVNGRUP MEETINGS ATTENDEE      .D and .I (mail.cpp)        (tblreset)
//     MEETNOTE NEWTOCO
//   directory\FLOPPY\                 an installation floppy's banner and
//                                     pages (floppy.cpp)          (remsetup)
//   directory\SITE\                   a fresh remote site (site.cpp): run
//                                     remsetup there
//     ORVDATA\ORVMAIL\REMDOMN ...      the template domain table, ORVNINFO,
//                                     ORVNPATH
//     ORVDATA\MSPPGMS\, ORVDATA\LIVE\OPTIONS.OPT
//     VUVEZE.OVL                      the overlay file            (ovlsplit)
//
// The directory (a DOS path; a host path is one on drive C) is created when
// missing, with every missing directory above it, named as the user typed
// them (the directories and files of the sample itself get upper-case
// names, as DOS stores the names it creates); the files above are replaced,
// any others left alone. Every file goes through dos/: the tables through the engine,
// the rest through the formats library's writers. Records go in through the
// engine (dopen, dinsert, ddelete, dclose); those of the calendar and the
// telephone directory in a shuffled order and with a few deleted again, so
// that data files, free chains and indexes are what a table in use looks
// like. The generators have fixed seeds: two runs on the same day (or with
// the same DOS_TODAY=YYYY-MM-DD) write the same bytes.
//
// Exit status 0, 9 without an argument or with a DOS_TODAY that names no
// real day (nothing is written then), 1 when a file cannot be written, 7
// when everything was written but standard output could not be (a closed
// pipe, a full disk).
#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "formats/fileio.h"
#include "formats/lockfile.h"
#include "sample/mksample.h"
#include "tablayer/tablayer.h"
#include "tools/toolexit.h"
#include "tools/toolmain.h"

namespace {

using namespace sample;

constexpr char HELP[] = R"(Usage: mksample directory
Writes a small, realistic user data directory to try the tools on: tables
made through the engine and the files beside them. Two runs on the same day
write the same bytes.

  directory  a DOS or host path, created when missing; DOS_TODAY=YYYY-MM-DD
             in the environment picks the day the calendar is planned around

Exit status: 0 written, 1 a file could not be written, 7 output not written,
9 usage, or a DOS_TODAY that names no day.
See mksample(1).
)";

constexpr uint32_t SEED = 19880615;
constexpr int PEOPLE = 320;
// Deleted records, as in a table in use: every 29th insert deletes the two
// records inserted five and six before it (later inserts reuse their
// slots), and at the end every 61st record is deleted (its slot stays on
// the free chain).
constexpr std::size_t CANCELEVERY = 29;
constexpr std::size_t CANCELBACK[] = {5, 6};
constexpr std::size_t DROPEVERY = 61;

struct Written {
    int32_t today = 0;   // the day the calendar was planned around
    int entries = 0;     // calendar entries kept
    int nextseq = 0;     // the sequence number after the last one given
    int people = 0;
    int32_t first = 0, last = 0;
    MailWritten mail;
    int pages = 0;       // files of the floppy
    SiteWritten site;
};

bool cannot(const std::string& what, std::string& why) { return cannot_write(what, why); }

// Inserts bodies in order and deletes some again (see CANCELEVERY).
// Returns the number deleted, or -1 (why says why).
int fill(const std::string& base, const std::vector<Bytes>& bodies, std::string& why) {
    TableFill t(base);
    std::vector<int32_t> recnos;  // by body; 0 once deleted
    auto drop = [&](std::size_t i) {
        if (recnos[i] <= 0 || !t.remove(recnos[i])) return 0;
        recnos[i] = 0;
        return 1;
    };
    int deleted = 0;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        recnos.push_back(t.insert(bodies[i]));
        if (i % CANCELEVERY == CANCELEVERY - 1)
            for (std::size_t back : CANCELBACK) deleted += drop(i - back);
    }
    for (std::size_t i = DROPEVERY / 2; i < recnos.size(); i += DROPEVERY) deleted += drop(i);
    bool ok = t.close();
    why = t.error();
    return ok ? deleted : -1;
}

bool write_occur(const std::string& dir, Written& w, std::string& why) {
    Rng rng(SEED);
    w.today = datetodn(datetoday());  // as DOS reports it; DOS_TODAY stands in for it
    std::vector<Occurrence> occs = plan_calendar(w.today, rng, w.first, w.last);
    rng.shuffle(occs);  // entries are made in any order, not by date
    std::vector<Bytes> bodies;
    for (std::size_t i = 0; i < occs.size(); ++i) {
        occs[i].seq = static_cast<int>(i + 1) & 0xFFFF;
        bodies.push_back(occurrence_body(occs[i]));
    }
    if (!create_table(dir, "OCCUR", occur_dict())) return cannot("OCCUR", why);
    int cancelled = fill(fmt_join(dir, "OCCUR"), bodies, why);
    if (cancelled < 0) return false;
    w.entries = static_cast<int>(occs.size()) - cancelled;
    w.nextseq = static_cast<int>(occs.size() + 1) & 0xFFFF;
    return true;
}

bool write_directry(const std::string& dir, Written& w, std::string& why) {
    Rng rng(SEED + 1);
    std::vector<Bytes> bodies;
    for (const Person& p : plan_directory(PEOPLE, rng)) bodies.push_back(directry_body(p));
    if (!create_table(dir, "DIRECTRY", directry_dict())) return cannot("DIRECTRY", why);
    int cancelled = fill(fmt_join(dir, "DIRECTRY"), bodies, why);
    if (cancelled < 0) return false;
    w.people = PEOPLE - cancelled;
    return true;
}

bool write_rest(const std::string& dir, const Written& w, std::string& why) {
    if (!write_dict(fmt_join(dir, "NEWDIR.D"), newdir_dict())) return cannot("NEWDIR.D", why);
    LockDef l;
    l.entries = {{"OCCUR", 0, w.nextseq}, {"DIRECTRY", 0, 0}, {"NEWDIR", 0, 0}};
    if (!write_lockfile(fmt_join(dir, LKFILE), l)) return cannot(LKFILE, why);
    return true;
}

void summary(const std::string& dir, const Written& w) {
    char from[9], to[9], now[9];
    const MailWritten& m = w.mail;
    std::printf("Sample data directory %s:\n", dir.c_str());
    std::printf("  OCCUR        %d calendar entries from %s to %s (today %s)\n", w.entries,
                datefmt(w.first, from), datefmt(w.last, to), datefmt(w.today, now));
    std::printf("  DIRECTRY     %d telephone directory entries\n", w.people);
    std::printf("  NEWDIR.D     the dictionary of the table phonemig builds\n");
    std::printf("  ORVELLO.LOK  the lock file, listing OCCUR, DIRECTRY and NEWDIR\n");
    std::printf("  MAILNOTE     %d mail messages, to %d recipients (MAILTOCO), %d enclosures (MAILENCL)\n",
                m.notes, m.tocos, m.encls);
    std::printf("  ORVNGRUP     %d members of mail groups\n", m.groups);
    std::printf("  MEETINGS     %d meetings, %d attendees (ATTENDEE), %d agenda lines (MEETNOTE),\n"
                "               %d invitations not yet seen (NEWTOCO)\n",
                m.meetings, m.attendees, m.meetnotes, m.newtocos);
    std::printf("Installation floppy %s: the banner and %d pages of remsetup\n", fmt_join(dir, "FLOPPY").c_str(),
                w.pages - 1);
    std::printf("Remote site %s, to set up with remsetup:\n", fmt_join(dir, "SITE").c_str());
    std::printf("  ORVDATA\\ORVMAIL\\  REMDOMN (%d entries, its field list REMDOMN.ORV), ORVNINFO (%d), ORVNPATH (%d)\n",
                w.site.domain, w.site.info, w.site.path);
    std::printf("  ORVDATA\\LIVE\\OPTIONS.OPT, ORVDATA\\MSPPGMS\\\n");
    std::printf("  VUVEZE.OVL   the overlay file, %d bytes, for ovlsplit\n", w.site.overlay);
}

int run(const std::string& dir) {
    Written w;
    std::string why;
    if (!fmt_mkdirs(dir, true)) {
        cannot(dir, why);
    } else if (write_occur(dir, w, why) && write_directry(dir, w, why) && write_rest(dir, w, why) &&
               write_mail(dir, w.today, w.mail, why) && write_floppy(fmt_join(dir, "FLOPPY"), w.pages, why) &&
               write_site(fmt_join(dir, "SITE"), w.site, why)) {
        summary(dir, w);
        return 0;
    }
    std::fprintf(stderr, "mksample: %s\n", why.c_str());
    return 1;
}

int mksample_run(int argc, char** argv) {
    if (tool_helpversion(argc, argv, "mksample", HELP)) return 0;
    if (!tool_operands("mksample", argc, argv) || argc != 2) {
        std::printf("USAGE: mksample directory\n"
                    "    writes a sample user data directory (created when missing)\n");
        return 9;
    }
    if (!tool_todayok()) return 9;
    return run(argv[1]);
}

}  // namespace

bool sample::cannot_write(const std::string& what, std::string& why) {
    why = "cannot write " + what + " (" + dos_errphrase(dos_lasterror()) + ")";
    return false;
}

// A reader that goes away must not stop the writing half-way (tool_main
// ignores SIGPIPE first).
int main(int argc, char** argv) { return tool_main("mksample", mksample_run, argc, argv); }
