// The sample user's mail and meeting tables, the ones tblreset empties: a
// few weeks of messages with their recipients and enclosures, the mail
// groups, and the meetings of the coming weeks with their attendees, agenda
// lines and the invitations the user has not seen yet. Every table is made
// empty by the formats library and filled through the engine, in record
// order of the generator, which has a seed of its own.
#include <algorithm>
#include <string>
#include <vector>

#include "formats/dict.h"
#include "formats/fileio.h"
#include "sample/body.h"
#include "sample/mksample.h"
#include "sample/tables.h"

namespace sample {
namespace {

// Seeds a generator local to write_mail, so the number of draws made for the calendar or the
// telephone directory has no effect on these tables. Within this file the draws form one sequence:
// adding, removing or reordering one changes what is drawn after it.
constexpr uint32_t MAILSEED = 19890301;
// Numbers run from 1 to this value. The message dates in mail() are spaced to fit it: message 24
// falls on today - 4, while a 27th would already fall on today.
constexpr int MESSAGES = 24;
constexpr int MEETINGS = 12;
// Kept out of kUsers, so the owner is never drawn as sender or chair. If the name were in that
// list too, meetings() could ask the same user twice, as it has no duplicate check like the one in
// mail().
const char* const OWNER = "PAT";  // the user whose data directory this is

// groups() takes members from the front of this list, so it needs at least as many names as the
// largest group has members. Like every list handed to Rng::pick, it must not be empty, because
// pick takes a remainder by the size.
const std::vector<std::string> kUsers = {"ANNA", "BEN", "CARLA", "DAVID", "ELENA", "FRANK", "GRACE", "HENRY",
                                         "INES", "JAMES"};

const std::vector<std::string> kSubjects = {
    "Budget figures for the third quarter", "Minutes of Monday's staff meeting", "New order system: training dates",
    "Customer visit next week",             "Price list update",                 "Office closed on Friday afternoon",
    "Draft of the annual report",           "Travel expenses",                   "Stand at the trade fair",
    "Printer on the second floor",
};
const std::vector<std::string> kTexts = {
    "Please have a look before Thursday and send me your comments.",
    "Attached as discussed. Let me know if anything is missing.",
    "Can we talk about this at the next staff meeting?",
    "Thank you all for your help with this.",
};

struct Enclosure {
    const char* file;
    const char* desc;
};
const std::vector<Enclosure> kEnclosures = {
    {"BUDGET.WK1", "Budget spreadsheet"}, {"MINUTES.DOC", "Minutes"},       {"PRICES.TXT", "Price list"},
    {"REPORT.DOC", "Annual report draft"}, {"EXPENSES.WK1", "Expense form"}, {"FAIR.TXT", "Stand plan"},
};

struct Group {
    const char* id;
    const char* name;
    // How many names to take from the start of kUsers; at most 10, since groups() does not check
    // the index.
    int members;
};
const std::vector<Group> kGroups = {{"STAFF", "Everybody in the office", 10}, {"SALES", "Sales team", 4},
                                    {"PROJECT", "Order system project", 5}};

const std::vector<std::string> kRooms = {"Board room", "Room 2.14", "Canteen", "Training room"};
const std::vector<std::string> kMeetings = {"Staff meeting", "Budget review", "Order system rollout",
                                            "Sales planning", "Trade fair preparation", "Customer visit debrief"};
const std::vector<std::string> kAgenda = {"Minutes of the last meeting", "Figures of the month", "Open points",
                                          "Any other business", "Date of the next meeting"};

// Record bodies by table, all planned before the first table is created. Messages tie notes, tocos
// and encls together by msgno; meetings tie meetings, attendees, meetnotes and newtocos together
// by meetno.
struct Tables {
    std::vector<Bytes> notes, tocos, encls, groups, meetings, attendees, meetnotes, newtocos;
};

void mail(Tables& t, int32_t today, Rng& rng) {
    for (int m = 1; m <= MESSAGES; ++m) {
        std::string from = rng.pick(kUsers);
        int32_t hour = 8 + rng.below(10);  // one draw a statement: the order stays fixed
        int32_t minute = rng.below(60);
        // The integer division makes the dates advance by two days and one day in turn: messages
        // 1, 2 and 3 fall on today - 39, - 37 and - 36. The time is in seconds since midnight,
        // from 8:00 to 17:59.
        t.notes.push_back(Body(mailnote_dict())
                              .num("msgno", m)
                              .text("from", from)
                              .num("date", today - 40 + m * 3 / 2)
                              .num("time", 3600 * hour + 60 * minute)
                              .text("subject", rng.pick(kSubjects))
                              .text("text", rng.pick(kTexts))
                              .bytes());
        std::vector<std::string> to = {OWNER};
        // Draws up to three more recipients. A name already in the list is dropped without a new
        // draw, so a message may end up with fewer than n says. The owner stays first and so gets
        // kind 'T' and seq 1 below.
        for (int n = rng.below(4); n > 0; --n) {
            const std::string& u = rng.pick(kUsers);
            if (std::find(to.begin(), to.end(), u) == to.end()) to.push_back(u);
        }
        for (std::size_t i = 0; i < to.size(); ++i)
            t.tocos.push_back(Body(mailtoco_dict())
                                  .num("msgno", m)
                                  .num("seq", static_cast<int32_t>(i + 1))
                                  .text("user", to[i])
                                  .byte("kind", i == 0 ? 'T' : 'C')
                                  .byte("seen", rng.chance(70) ? 'Y' : 'N')
                                  .bytes());
        // About 30 in 100 messages get one or two enclosures; the second draw happens only for
        // those. The loop counts down, so seq 2 is added before seq 1. Sizes run from 1024 to
        // 61023.
        for (int e = rng.chance(30) ? 1 + rng.below(2) : 0; e > 0; --e) {
            const Enclosure& en = rng.pick(kEnclosures);
            t.encls.push_back(Body(mailencl_dict())
                                  .num("msgno", m)
                                  .num("seq", e)
                                  .text("file", en.file)
                                  .num("size", 1024 + rng.below(60000))
                                  .text("desc", en.desc)
                                  .bytes());
        }
    }
}

// Makes no draws, so its place between mail() and meetings() does not affect their results. The
// groups overlap: SALES is ANNA to DAVID, and PROJECT is the same four and ELENA.
void groups(Tables& t) {
    for (const Group& g : kGroups)
        for (int i = 0; i < g.members; ++i)
            t.groups.push_back(Body(orvngrup_dict())
                                   .text("group", g.id)
                                   .text("member", kUsers[static_cast<std::size_t>(i)])
                                   .text("name", g.name)
                                   .bytes());
}

void meetings(Tables& t, int32_t today, Rng& rng) {
    for (int m = 1; m <= MEETINGS; ++m) {
        // Every second day from yesterday (m = 1) to today + 21 (m = 12), weekends included.
        int32_t date = today + 2 * m - 3;
        int32_t hour = 9 + rng.below(7);
        // Starts fall on the hour or half hour from 9:00 to 15:30. With a length of 30 to 120
        // minutes, no meeting ends after 17:30.
        int32_t start = 3600 * hour + 1800 * rng.below(2);
        std::string chair = rng.pick(kUsers);
        t.meetings.push_back(Body(meetings_dict())
                                 .num("meetno", m)
                                 .num("date", date)
                                 .num("start", start)
                                 .num("end", start + 1800 * (1 + rng.below(4)))
                                 .text("room", rng.pick(kRooms))
                                 .text("subject", rng.pick(kMeetings))
                                 .text("chair", chair)
                                 .bytes());
        std::vector<std::string> asked = {OWNER};
        // The chair is skipped before the chance is drawn, so each meeting uses nine draws here
        // whoever chairs it.
        for (const std::string& u : kUsers)
            if (u != chair && rng.chance(35)) asked.push_back(u);
        for (const std::string& u : asked) {
            // One draw decides the reply: 0 to 5 give 'A', 6 and 7 give 'D', 8 and 9 give '?'.
            int r = rng.below(10);
            t.attendees.push_back(
                Body(attendee_dict()).num("meetno", m).text("user", u).byte("reply", r < 6 ? 'A' : r < 8 ? 'D' : '?').bytes());
        }
        // n is drawn once, in the loop's initialiser. The lines are the first n of kAgenda, so n
        // must not exceed that list's size.
        for (int s = 1, n = 1 + rng.below(3); s <= n; ++s)
            t.meetnotes.push_back(
                Body(meetnote_dict()).num("meetno", m).num("seq", s).text("text", kAgenda[static_cast<std::size_t>(s - 1)]).bytes());
        // Meetings 7 to 12 qualify, dated today + 11 to today + 21, which gives six records, all
        // for the owner.
        if (m > MEETINGS / 2)  // the later invitations are not seen yet
            t.newtocos.push_back(Body(newtoco_dict()).text("user", OWNER).num("meetno", m).num("sent", today - 1).bytes());
    }
}

bool table(const std::string& dir, const std::string& name, const DictDef& d, const std::vector<Bytes>& bodies,
           int& count, std::string& why) {
    // Comes before the inserts, which need the table to exist. On failure cannot_write has to run
    // before any other DOS call, as it reports the last DOS error.
    if (!create_table(dir, name, d)) return cannot_write(fmt_join(dir, name), why);
    if (!insert_all(fmt_join(dir, name), bodies, nullptr, why)) return false;
    // Set only once all the bodies are in, so a table that failed keeps the count the caller gave
    // it.
    count = static_cast<int>(bodies.size());
    return true;
}

}  // namespace

// Plans everything first, then writes; mail() must run before meetings() because they share one
// generator. The && chain stops at the first table that fails, leaving the earlier ones on disk
// with their counts set. The directory is not created here, so the caller makes it beforehand.
bool write_mail(const std::string& dir, int32_t today, MailWritten& w, std::string& why) {
    Rng rng(MAILSEED);
    Tables t;
    mail(t, today, rng);
    groups(t);
    meetings(t, today, rng);
    return table(dir, "MAILTOCO", mailtoco_dict(), t.tocos, w.tocos, why) &&
           table(dir, "MAILNOTE", mailnote_dict(), t.notes, w.notes, why) &&
           table(dir, "MAILENCL", mailencl_dict(), t.encls, w.encls, why) &&
           table(dir, "ORVNGRUP", orvngrup_dict(), t.groups, w.groups, why) &&
           table(dir, "MEETINGS", meetings_dict(), t.meetings, w.meetings, why) &&
           table(dir, "ATTENDEE", attendee_dict(), t.attendees, w.attendees, why) &&
           table(dir, "MEETNOTE", meetnote_dict(), t.meetnotes, w.meetnotes, why) &&
           table(dir, "NEWTOCO", newtoco_dict(), t.newtocos, w.newtocos, why);
}

}  // namespace sample
