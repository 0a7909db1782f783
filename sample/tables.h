// Dictionaries of the sample tables, shared by mksample and the tools'
// tests: the occurrence table OCCUR, the telephone directory DIRECTRY and
// the migrated directory NEWDIR of a user's data directory, the mail and
// meeting tables beside them, and the three tables of a fresh remote site.
// Header-only, so that a test can use it without linking the sample program.
//
//   OCCUR     94-byte body: draw (1), private (1), date (day number, 4),
//             start (seconds, 4), seq (2), end (seconds, 4), desc (68),
//             code (1), filler (9); key 0 = date, start, seq. A test may ask
//             for a longer filler, to give records longer than slotmend reads.
//   DIRECTRY  270-byte body of NUL-terminated strings and one byte at 217;
//             key 0 = last name (at 11), then first name (at 0).
//   NEWDIR    the same with both telephone fields 16 bytes wide (280-byte
//             body); key 0 as DIRECTRY's, key 1 = company (at 48).
#pragma once

#include <string>

#include "formats/dict.h"

namespace sample {

inline DictDef occur_dict(int filler = 9) {
    DictDef d;
    d.org = ORG_INDEX;
    d.tflags = DTF_CHAIN;
    d.hdrlen = 1;
    d.add_field("draw", DTYPE_CHAR, 1);
    d.add_field("private", DTYPE_CHAR, 1);
    int date = d.add_field("date", DTYPE_INT4, 4);
    int start = d.add_field("start", DTYPE_INT4, 4);
    int seq = d.add_field("seq", DTYPE_INT, 2);
    d.add_field("end", DTYPE_INT4, 4);
    d.add_field("desc", DTYPE_STRING, 68);
    d.add_field("code", DTYPE_CHAR, 1);
    d.add_field("filler", DTYPE_BYTES, filler);
    d.keys = {{date, start, seq}};
    return d;
}

// phonewidth is 11 for DIRECTRY and 16 for NEWDIR.
inline DictDef directory_dict(int phonewidth, bool companykey) {
    DictDef d;
    d.org = ORG_INDEX;
    d.tflags = DTF_CHAIN;
    d.hdrlen = 1;
    int first = d.add_field("first", DTYPE_STRING, 11);
    int last = d.add_field("last", DTYPE_STRING, 26);
    d.add_field("salute", DTYPE_STRING, 11);
    int company = d.add_field("company", DTYPE_STRING, 26);
    d.add_field("title", DTYPE_STRING, 16);
    d.add_field("addr1", DTYPE_STRING, 26);
    d.add_field("addr2", DTYPE_STRING, 26);
    d.add_field("city", DTYPE_STRING, 21);
    d.add_field("state", DTYPE_STRING, 16);
    d.add_field("zip", DTYPE_STRING, 11);
    d.add_field("phone", DTYPE_STRING, phonewidth);
    d.add_field("ext", DTYPE_STRING, 5);
    d.add_field("fax", DTYPE_STRING, phonewidth);
    d.add_field("kind", DTYPE_CHAR, 1);
    d.add_field("note1", DTYPE_STRING, 26);
    d.add_field("note2", DTYPE_STRING, 26);
    d.keys = {{last, first}};
    if (companykey) d.keys.push_back({company});
    return d;
}

inline DictDef directry_dict() { return directory_dict(11, false); }
inline DictDef newdir_dict() { return directory_dict(16, true); }

// ---- Mail and meeting tables of a user's data directory ---------------------
// Indexed tables (records with a header byte, a free chain in slot 0).
// Numbers are longs; dates are day numbers, times seconds since midnight.
//
//   MAILNOTE  the messages: msgno, from (user id), date, time, subject, text;
//             key 0 = msgno
//   MAILTOCO  their recipients: msgno, seq, user, kind ('T' to, 'C' copy),
//             seen ('Y', 'N'); key 0 = msgno, seq; key 1 = user
//   MAILENCL  their enclosures: msgno, seq, file name, size, desc;
//             key 0 = msgno, seq
//   ORVNGRUP  mail groups: group, member, name; key 0 = group, member
//   MEETINGS  the meetings: meetno, date, start, end, room, subject, chair;
//             key 0 = meetno; key 1 = date, start
//   ATTENDEE  who is asked: meetno, user, reply ('A' accepted, 'D' declined,
//             '?' not yet); key 0 = meetno, user; key 1 = user
//   MEETNOTE  the agenda lines: meetno, seq, text; key 0 = meetno, seq
//   NEWTOCO   invitations not yet seen: user, meetno, sent (date);
//             key 0 = user, meetno

inline DictDef indexed_dict() {
    DictDef d;
    d.org = ORG_INDEX;
    d.tflags = DTF_CHAIN;
    d.hdrlen = 1;
    return d;
}

inline DictDef mailnote_dict() {
    DictDef d = indexed_dict();
    int msgno = d.add_field("msgno", DTYPE_INT4, 4);
    d.add_field("from", DTYPE_STRING, 9);
    d.add_field("date", DTYPE_INT4, 4);
    d.add_field("time", DTYPE_INT4, 4);
    d.add_field("subject", DTYPE_STRING, 40);
    d.add_field("text", DTYPE_STRING, 160);
    d.keys = {{msgno}};
    return d;
}

inline DictDef mailtoco_dict() {
    DictDef d = indexed_dict();
    int msgno = d.add_field("msgno", DTYPE_INT4, 4);
    int seq = d.add_field("seq", DTYPE_INT, 2);
    int user = d.add_field("user", DTYPE_STRING, 9);
    d.add_field("kind", DTYPE_CHAR, 1);
    d.add_field("seen", DTYPE_CHAR, 1);
    d.keys = {{msgno, seq}, {user}};
    return d;
}

inline DictDef mailencl_dict() {
    DictDef d = indexed_dict();
    int msgno = d.add_field("msgno", DTYPE_INT4, 4);
    int seq = d.add_field("seq", DTYPE_INT, 2);
    d.add_field("file", DTYPE_STRING, 13);
    d.add_field("size", DTYPE_INT4, 4);
    d.add_field("desc", DTYPE_STRING, 30);
    d.keys = {{msgno, seq}};
    return d;
}

inline DictDef orvngrup_dict() {
    DictDef d = indexed_dict();
    int group = d.add_field("group", DTYPE_STRING, 9);
    int member = d.add_field("member", DTYPE_STRING, 9);
    d.add_field("name", DTYPE_STRING, 26);
    d.keys = {{group, member}};
    return d;
}

inline DictDef meetings_dict() {
    DictDef d = indexed_dict();
    int meetno = d.add_field("meetno", DTYPE_INT4, 4);
    int date = d.add_field("date", DTYPE_INT4, 4);
    int start = d.add_field("start", DTYPE_INT4, 4);
    d.add_field("end", DTYPE_INT4, 4);
    d.add_field("room", DTYPE_STRING, 16);
    d.add_field("subject", DTYPE_STRING, 40);
    d.add_field("chair", DTYPE_STRING, 9);
    d.keys = {{meetno}, {date, start}};
    return d;
}

inline DictDef attendee_dict() {
    DictDef d = indexed_dict();
    int meetno = d.add_field("meetno", DTYPE_INT4, 4);
    int user = d.add_field("user", DTYPE_STRING, 9);
    d.add_field("reply", DTYPE_CHAR, 1);
    d.keys = {{meetno, user}, {user}};
    return d;
}

inline DictDef meetnote_dict() {
    DictDef d = indexed_dict();
    int meetno = d.add_field("meetno", DTYPE_INT4, 4);
    int seq = d.add_field("seq", DTYPE_INT, 2);
    d.add_field("text", DTYPE_STRING, 70);
    d.keys = {{meetno, seq}};
    return d;
}

inline DictDef newtoco_dict() {
    DictDef d = indexed_dict();
    int user = d.add_field("user", DTYPE_STRING, 9);
    int meetno = d.add_field("meetno", DTYPE_INT4, 4);
    d.add_field("sent", DTYPE_INT4, 4);
    d.keys = {{user, meetno}};
    return d;
}

// ---- The tables of a fresh remote site (ORVDATA\ORVMAIL\) -------------------
// Each record begins with its 16-bit entry number, key 0; remsetup finds the
// entries by it and writes fields at fixed offsets of its record buffer
// (336, 380 and 320 bytes), which these layouts fill exactly.
//
//   REMDOMN   the template domain table, renamed to the site's domain id:
//             entry (0), class (2), node (6, 9), flags (15, 11 bytes),
//             mbox (26, 9), addr (36, 15), name (52, 46), route (98, 238);
//             key 1 = addr. Its field list REMDOMN.ORV names every field in
//             order, which gives the same offsets in the caller's structure.
//   ORVNINFO  the nodes: entry (0), node (2, 9), descr (11, 40), active
//             (170, 16-bit); key 1 = node
//   ORVNPATH  how nodes are reached: entry (0), kind (2: 'L' local, 'N' not
//             reached, 'T' telephone), phone (3, 77)

inline DictDef remdomn_dict() {
    DictDef d = indexed_dict();
    int entry = d.add_field("entry", DTYPE_INT, 2);
    d.add_field("class", DTYPE_INT4, 4);
    d.add_field("node", DTYPE_STRING, 9);
    d.add_field("flags", DTYPE_BYTES, 11);
    d.add_field("mbox", DTYPE_STRING, 9);
    d.add_field("pad1", DTYPE_BYTES, 1);
    int addr = d.add_field("addr", DTYPE_STRING, 15);
    d.add_field("pad2", DTYPE_BYTES, 1);
    d.add_field("name", DTYPE_STRING, 46);
    d.add_field("route", DTYPE_STRING, 238);
    d.keys = {{entry}, {addr}};
    return d;
}

// REMDOMN.ORV: the field names, each ended by a NUL, and one more NUL.
inline std::string remdomn_fieldlist() {
    std::string list;
    for (const DictField& f : remdomn_dict().fields) list += f.name + '\0';
    return list + '\0';
}

inline DictDef orvninfo_dict() {
    DictDef d = indexed_dict();
    int entry = d.add_field("entry", DTYPE_INT, 2);
    int node = d.add_field("node", DTYPE_STRING, 9);
    d.add_field("descr", DTYPE_STRING, 40);
    d.add_field("spare1", DTYPE_BYTES, 119);
    d.add_field("active", DTYPE_INT, 2);
    d.add_field("spare2", DTYPE_BYTES, 208);
    d.keys = {{entry}, {node}};
    return d;
}

inline DictDef orvnpath_dict() {
    DictDef d = indexed_dict();
    int entry = d.add_field("entry", DTYPE_INT, 2);
    d.add_field("kind", DTYPE_CHAR, 1);
    d.add_field("phone", DTYPE_STRING, 77);
    d.add_field("spare", DTYPE_BYTES, 240);
    d.keys = {{entry}};
    return d;
}

}  // namespace sample
