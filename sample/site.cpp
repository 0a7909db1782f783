// The sample remote site, as the installation copies it before remsetup
// runs: the system directory with ORVDATA\ORVMAIL\ holding the template
// domain table REMDOMN (with its field list REMDOMN.ORV) and the node tables
// ORVNINFO and ORVNPATH, ORVDATA\MSPPGMS\ (empty), ORVDATA\LIVE\OPTIONS.OPT,
// and the overlay file VUVEZE.OVL that ovlsplit cuts for diskettes.
//
// The template's entries are what remsetup fills in: 1 the domain, 2 the
// host, 3 the user, 4 to 9 the domain's system mailboxes (each with its own
// mailbox name, which remsetup makes into an address), 10 the user's mail
// address; 11 is an entry remsetup does not know, and keeps.
#include <string>
#include <vector>

#include "formats/dict.h"
#include "formats/fileio.h"
#include "sample/body.h"
#include "sample/mksample.h"
#include "sample/tables.h"

namespace sample {
namespace {

constexpr uint32_t OVERLAYSEED = 19870704;
constexpr int OVERLAYBYTES = 420000;  // 410 blocks of 1024 and a part
constexpr int OPTIONSBYTES = 512;
constexpr int PORTOFFSET = 370;       // the modem port's 32-bit value: 0 COM1, 1 COM2

struct Mailbox {
    int entry;
    int cls;
    const char* node;
    const char* mbox;
    const char* addr;
    const char* name;
};

const std::vector<Mailbox> kTemplate = {
    {1, 1, "REMDOMN", "", "REMDOMN", "REMOTE ORVELLO DOMAIN"},
    {2, 2, "HOST", "", "HOST", "HOST DOMAIN"},
    {3, 3, "REMDOMN", "USER", "USER", "REMOTE USER"},
    {4, 4, "REMDOMN", "ADMIN", "ADMIN", "Administrator"},
    {5, 4, "REMDOMN", "POSTMAST", "POSTMAST", "Postmaster"},
    {6, 4, "REMDOMN", "GATEWAY", "GATEWAY", "Mail gateway"},
    {7, 4, "REMDOMN", "BULLETIN", "BULLETIN", "Bulletin board"},
    {8, 4, "REMDOMN", "SCHEDULE", "SCHEDULE", "Meeting scheduler"},
    {9, 4, "REMDOMN", "LIBRARY", "LIBRARY", "Document library"},
    {10, 5, "REMDOMN", "USER", "USERMAIL", "Mail address of the user"},
    {11, 6, "REMDOMN", "PRINTER", "PRINTER", "Print service"},
};

std::vector<Bytes> domain_entries() {
    std::vector<Bytes> out;
    for (const Mailbox& m : kTemplate)
        out.push_back(Body(remdomn_dict())
                          .num("entry", m.entry)
                          .num("class", m.cls)
                          .text("node", m.node)
                          .text("mbox", m.mbox)
                          .text("addr", m.addr)
                          .text("name", m.name)
                          .bytes());
    return out;
}

std::vector<Bytes> info_entries() {
    return {Body(orvninfo_dict()).num("entry", 1).text("node", "REMDOMN").text("descr", "This site").bytes(),
            Body(orvninfo_dict()).num("entry", 2).text("node", "HOST").text("descr", "The host this site dials").bytes(),
            Body(orvninfo_dict()).num("entry", 3).text("node", "CENTRAL").text("descr", "Head office").num("active", 1).bytes()};
}

std::vector<Bytes> path_entries() {
    return {Body(orvnpath_dict()).num("entry", 1).byte("kind", 'L').bytes(),
            Body(orvnpath_dict()).num("entry", 2).byte("kind", 'N').bytes()};
}

bool table(const std::string& dir, const std::string& name, const DictDef& d, const std::vector<Bytes>& bodies,
           std::string& why) {
    if (!create_table(dir, name, d)) return cannot_write(fmt_join(dir, name), why);
    return insert_all(fmt_join(dir, name), bodies, nullptr, why);
}

bool file(const std::string& path, const Bytes& bytes, std::string& why) {
    return fmt_writefile(path, bytes) || cannot_write(path, why);
}

// The options file of the site: a title, then settings; the modem port is
// COM1 (0) until remsetup sets it.
Bytes options() {
    Bytes b(OPTIONSBYTES, 0);
    const std::string title = "ORVELLO SITE OPTIONS";
    std::copy(title.begin(), title.end(), b.begin());
    for (int i = 32; i < PORTOFFSET; i += 2) b[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i / 2 % 7);
    return b;
}

// Program bytes of no meaning, from a generator of their own.
Bytes overlay() {
    Rng rng(OVERLAYSEED);
    Bytes b(OVERLAYBYTES);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng.next());
    return b;
}

}  // namespace

bool write_site(const std::string& dir, SiteWritten& w, std::string& why) {
    const std::string data = fmt_join(dir, "ORVDATA");
    const std::string mail = fmt_join(data, "ORVMAIL");
    for (const std::string& d : {mail, fmt_join(data, "MSPPGMS"), fmt_join(data, "LIVE")})
        if (!fmt_mkdirs(d)) return cannot_write(d, why);
    std::vector<Bytes> domain = domain_entries(), info = info_entries(), path = path_entries();
    const std::string list = remdomn_fieldlist();
    if (!table(mail, "REMDOMN", remdomn_dict(), domain, why) ||
        !file(fmt_join(mail, "REMDOMN.ORV"), Bytes(list.begin(), list.end()), why) ||
        !table(mail, "ORVNINFO", orvninfo_dict(), info, why) || !table(mail, "ORVNPATH", orvnpath_dict(), path, why) ||
        !file(fmt_join(fmt_join(data, "LIVE"), "OPTIONS.OPT"), options(), why) ||
        !file(fmt_join(dir, "VUVEZE.OVL"), overlay(), why))
        return false;
    w.domain = static_cast<int>(domain.size());
    w.info = static_cast<int>(info.size());
    w.path = static_cast<int>(path.size());
    w.overlay = OVERLAYBYTES;
    return true;
}

}  // namespace sample
