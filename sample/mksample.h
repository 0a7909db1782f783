// mksample's modules: the calendar of one user (calendar.cpp), the
// telephone directory (people.cpp), the mail and meeting tables (mail.cpp),
// an installation floppy (floppy.cpp) and a fresh remote site with its
// overlay file (site.cpp), and the generator they draw from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sample/records.h"

namespace sample {

// A generator of our own with a fixed seed: the standard library's
// distributions and shuffle differ between implementations, and the sample
// must come out byte for byte the same wherever it is made.
class Rng {
public:
    explicit Rng(uint32_t seed) : s_(seed) {}
    // A linear congruential step, its output mixed so that the low bits
    // (which below() uses) are as good as the high ones.
    uint32_t next() {
        s_ = s_ * 1664525u + 1013904223u;
        uint32_t x = s_ ^ (s_ >> 16);
        x *= 0x7feb352du;
        x ^= x >> 15;
        x *= 0x846ca68bu;
        return x ^ (x >> 16);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(below(static_cast<int>(v.size())))];
    }
    // Fisher-Yates, the same order everywhere.
    template <class T>
    void shuffle(std::vector<T>& v) {
        for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[static_cast<std::size_t>(below(static_cast<int>(i)))]);
    }

private:
    uint32_t s_;
};

// The calendar of one user around today (a day number): entries from the
// first day of the month two months before today's to the last day of the
// month thirteen months after it, so that slotmend's default window
// (previous month to the same month next year) has entries before and after
// it. Entries are in date order; seq is left 0 for the writer to number.
// first and last receive the range.
std::vector<Occurrence> plan_calendar(int32_t today, Rng& rng, int32_t& first, int32_t& last);

// A telephone directory of count entries, in no particular order.
std::vector<Person> plan_directory(int count, Rng& rng);

// The writers below make what they write in directory dir (DOS or host
// path) and return false at the first file that cannot be written, with
// the reason in why (cannot_write).

// Records written to each mail and meeting table.
struct MailWritten {
    int tocos = 0, notes = 0, encls = 0, groups = 0;
    int meetings = 0, attendees = 0, meetnotes = 0, newtocos = 0;
};
// MAILTOCO, MAILNOTE, MAILENCL, ORVNGRUP, MEETINGS, ATTENDEE, MEETNOTE and
// NEWTOCO (with their dictionaries and indexes) around day number today.
bool write_mail(const std::string& dir, int32_t today, MailWritten& w, std::string& why);

// The floppy's banner and pages (ORVHEAD.TXT, ORVRDMN.TXT ...), dir made
// when missing; files receives their number.
bool write_floppy(const std::string& dir, int& files, std::string& why);

struct SiteWritten {
    int domain = 0, info = 0, path = 0;  // entries of REMDOMN, ORVNINFO, ORVNPATH
    int overlay = 0;                     // bytes of VUVEZE.OVL
};
// The site's ORVDATA\ tree and VUVEZE.OVL in dir.
bool write_site(const std::string& dir, SiteWritten& w, std::string& why);

// Sets why to "cannot write <what> (DOS error n: words)" with the last DOS
// error;
// false.
bool cannot_write(const std::string& what, std::string& why);

}  // namespace sample
