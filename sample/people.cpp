// The sample telephone directory: people of a few dozen companies, made to
// exercise everything phonemig reads:
//   - telephone numbers of every length from 0 to 11 characters (entry i has
//     a first number of i mod 12 characters), some typed with a hyphen,
//     second numbers (fax) on some entries only;
//   - last names that begin with accented letters of code page 437 (0x80
//     and up) or with a stray control byte: the index orders them below the
//     empty key, so only a walk from the true first entry reaches them;
//   - fields that fill their width (no terminator), repeated names, and the
//     single "kind" byte as 'B', 'P' and 0.
// Names are bytes of code page 437, as the product stores them.
#include <string>
#include <vector>

#include "sample/mksample.h"

namespace sample {
namespace {

const std::vector<std::string> kFirst = {
    "Anna", "Ben", "Carla", "David", "Elena", "Frank", "Grace", "Henry", "Ines", "James",
    "Karin", "Leo", "Maria", "Nils", "Olga", "Paul", "Quinn", "Rosa", "Sam", "Tara",
    "Ulrich", "Vera", "Walter", "Yusuf", "Zoe", "Ren\x82", "J\x81rgen", "Fran\x87ois",
    "Maximiliane",  // fills its 11 bytes
};

const std::vector<std::string> kLast = {
    "Adams", "Baker", "Brown", "Clark", "Davis", "Evans", "Fischer", "Garcia", "Hughes",
    "Ito", "Jensen", "Kowalski", "Lambert", "Meyer", "Nakamura", "O'Brien", "Patel",
    "Quinn", "Rossi", "Schmidt", "Smith", "Taylor", "Umarov", "Vargas", "Wagner", "Young",
    "Zimmermann", "de la Cruz", "van Dijk", "Featherstonehaugh-Whitting",  // fills its 26 bytes
};

// Code page 437: 0x80 C cedilla, 0x81 u umlaut, 0x8E A umlaut, 0x8F A ring,
// 0x90 E acute, 0x99 O umlaut, 0x9A U umlaut, 0xA5 N tilde (0xA4 n tilde,
// 0x94 o umlaut inside names).
const std::vector<std::string> kAccented = {
    "\x80" "elik", "\x81" "lker", "\x8E" "ngstr\x94m", "\x8F" "kesson", "\x90" "mery",
    "\x99" "berg", "\x99" "zt\x81rk", "\x9A" "nal", "\xA5" "u\xA4" "ez",
};

// A name typed with a control character in front of it (none that a
// terminal would act on, since the demo prints these names).
const std::vector<std::string> kControl = {"\x02" "Baxter", "\x1F" "Nolan"};

const std::vector<std::string> kCompanies = {
    "Acme Widgets", "Baltic Shipping", "Cedar Insurance", "Delta Print", "Evergreen Foods",
    "Fulton & Sons", "Granite Bank", "Harbour Travel", "Iris Software", "Juniper Labs",
    "Keystone Motors", "Lumen Lighting", "", "",  // private people: no company
};
const std::vector<std::string> kTitles = {"Buyer", "Sales manager", "Accountant", "Director", "Engineer",
                                          "Office manager", ""};
const std::vector<std::string> kSalutes = {"Mr.", "Ms.", "Dr.", "Mrs.", ""};
const std::vector<std::string> kStreets = {"Harbour Road", "Main Street", "Elm Avenue", "Station Square",
                                           "Mill Lane", "Park Drive"};

struct Place {
    const char* city;
    const char* state;
    const char* zip;
};
const std::vector<Place> kPlaces = {
    {"Springfield", "Illinois", "62701"}, {"Portland", "Oregon", "97201"},
    {"Albany", "New York", "12207"},      {"Austin", "Texas", "78701"},
    {"Madison", "Wisconsin", "53703"},    {"Boulder", "Colorado", "80302"},
};
const std::vector<std::string> kNotes = {"met at the fair", "prefers mornings", "send catalogue",
                                         "Christmas card", ""};

std::string digits(Rng& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + (i == 0 ? 2 + rng.below(8) : rng.below(10)));
    return s;
}

// A number of exactly n characters (0..11), the way people type them:
// extensions, local numbers with or without their hyphen, area codes.
std::string phone(Rng& rng, int n) {
    // Built by appending (g++ 12 at -O3 sees false overlaps in a + "-" + b).
    std::string s;
    if (n == 8 && rng.chance(60)) {
        s = digits(rng, 3);
        s += '-';
        s += digits(rng, 4);
    } else if (n == 11 && rng.chance(50)) {
        s = digits(rng, 3);
        s += '-';
        s += digits(rng, 7);
    } else if (n == 11) {
        s = '1';
        s += digits(rng, 10);
    } else {
        s = digits(rng, n);
    }
    return s;
}

// About one name in eleven is accented and one in fifty begins with a
// control byte; both lists are gone through in turn, so every name of them
// is in the directory.
std::string lastname(int i, Rng& rng) {
    if (i % 11 == 5) return kAccented[static_cast<std::size_t>(i / 11) % kAccented.size()];
    if (i % 50 == 20) return kControl[static_cast<std::size_t>(i / 50) % kControl.size()];
    return rng.pick(kLast);
}

Person person(int i, Rng& rng) {
    Person p;
    p.first = rng.pick(kFirst);
    p.last = lastname(i, rng);
    p.salute = rng.pick(kSalutes);
    p.company = rng.pick(kCompanies);
    p.title = p.company.empty() ? "" : rng.pick(kTitles);
    p.addr1 = std::to_string(1 + rng.below(240)) + " " + rng.pick(kStreets);
    p.addr2 = rng.chance(20) ? "Suite " + std::to_string(1 + rng.below(40)) : "";
    const Place& at = rng.pick(kPlaces);
    p.city = at.city;
    p.state = at.state;
    p.zip = at.zip;
    p.phone = phone(rng, i % 12);
    p.ext = rng.chance(25) ? std::to_string(10 + rng.below(4990)) : "";
    p.fax = rng.chance(40) ? phone(rng, rng.chance(50) ? 10 : 7) : "";
    int kind = rng.below(100);
    p.kind = kind < 70 ? 'B' : kind < 95 ? 'P' : 0;
    p.note1 = rng.pick(kNotes);
    p.note2 = rng.chance(10) ? rng.pick(kNotes) : "";
    return p;
}

}  // namespace

std::vector<Person> plan_directory(int count, Rng& rng) {
    std::vector<Person> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(person(i, rng));
        if (i % 50 == 49) {  // the same person entered twice, with another number
            out.back().first = out[static_cast<std::size_t>(i - 7)].first;
            out.back().last = out[static_cast<std::size_t>(i - 7)].last;
        }
    }
    return out;
}

}  // namespace sample
