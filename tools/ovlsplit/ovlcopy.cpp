// The split and join passes of ovlsplit: 1024-byte block copies between
// VUVEZE.OVL, VUVEZE.OV1 and VUVEZE.OV2, through the DOS file services, with
// the running byte total of the piece being written shown on one progress
// line that is rewritten in place ('\r').
//
// Every transfer is checked in full: a write that puts down fewer bytes than
// it was given (a full diskette) is a write error, in whichever piece it
// happens, so that a truncated piece is never reported as a success. The
// pieces written are flushed to the disk before a run reports success, so
// that what it reported outlasts a crash of the system.
//
// The current directory may be shared: a piece that is written is never
// reached through a link planted under its name, and never is the file it
// is copied from under another name.
#include <cstdio>
#include <initializer_list>

#include "dos/dos.h"
#include "tools/ovlsplit/ovlsplit.h"

namespace {

constexpr uint32_t BLOCK = 1024;

constexpr char OVLNAME[] = "VUVEZE.OVL";
constexpr char OV1NAME[] = "VUVEZE.OV1";
constexpr char OV2NAME[] = "VUVEZE.OV2";

// The files of one pass, closed when it ends, whichever way it ends.
struct HANDLES {
    int in = -1;
    int one = -1;
    int two = -1;
    HANDLES() = default;
    HANDLES(const HANDLES&) = delete;
    HANDLES& operator=(const HANDLES&) = delete;
    ~HANDLES() {
        for (int h : {in, one, two})
            if (h >= 0) dos_close(h);
    }
};

int fail(const char* message) {
    std::printf("%s", message);
    return OVL_FAIL;
}

// The total is kept in 64 bits so that a host file beyond 2 GiB cannot
// overflow it; for every file DOS can hold it prints as the 32-bit count.
void progress(const char* label, int64_t total) {
    std::printf("%s%lld\r", label, static_cast<long long>(total));
}

bool write_all(int h, const uint8_t* buf, int32_t n) {
    return dos_write(h, buf, static_cast<uint32_t>(n)) == n;
}

// First piece: exactly `blocks` steps, each copying one block. Once a read
// has found the end of the input, the remaining steps read and write nothing
// but still show the total.
int copy_blocks(int in, int out, int32_t blocks) {
    uint8_t buf[BLOCK];
    int64_t total = 0;
    bool at_end = false;
    for (int32_t step = 0; step < blocks; ++step) {
        int32_t got = at_end ? 0 : dos_read(in, buf, BLOCK);
        if (got < 0) return fail("READ error:VUVEZE.OVL.\n");
        at_end = (got == 0);
        total += got;
        if (got > 0 && !write_all(out, buf, got)) return fail("WRITE error:VUVEZE.OV1.\n");
        progress("Writing output file ONE:", total);
    }
    return OVL_OK;
}

// What copy_rest shows: the progress label (null for none) and the messages
// of a failed read and a failed or short write.
struct CopyNames {
    const char* label;
    const char* readerror;
    const char* writeerror;
};

// Copies the rest of `in` to `out`, block by block, until a read returns 0.
int copy_rest(int in, int out, const CopyNames& names) {
    uint8_t buf[BLOCK];
    int64_t total = 0;
    for (;;) {
        int32_t got = dos_read(in, buf, BLOCK);
        if (got < 0) return fail(names.readerror);
        if (got == 0) return OVL_OK;
        total += got;
        if (!write_all(out, buf, got)) return fail(names.writeerror);
        if (names.label) progress(names.label, total);
    }
}

// Creates a piece of the split, or opens it to be emptied. The name is not
// followed when it is a link, and it must not lead to a file the split is
// copying already (the overlay itself, or the other piece, under a second
// name): cutting that would destroy what is being copied. So the piece is
// opened first and emptied only once it has been checked. -1 on refusal.
int create_piece(const char* name, int in, int other) {
    int h = dos_open(name, DOS_O_WRONLY | DOS_O_CREATE | DOS_O_NOFOLLOW);
    if (h < 0) return -1;
    bool taken = dos_samefile(in, name) || (other >= 0 && dos_samefile(other, name));
    if (taken || dos_truncate(h, 0) != 0) {
        dos_close(h);
        return -1;
    }
    return h;
}

}  // namespace

int ovl_split(int32_t blocks) {
    HANDLES f;
    f.in = dos_open(OVLNAME, DOS_O_RDONLY);
    if (f.in < 0) return fail("Cannot open VUVEZE.OVL for READING.\n");
    f.one = create_piece(OV1NAME, f.in, -1);
    if (f.one < 0) return fail("Cannot open VUVEZE.OV1 for WRITING.\n");
    f.two = create_piece(OV2NAME, f.in, f.one);
    if (f.two < 0) return fail("Cannot open VUVEZE.OV2 for WRITING.\n");

    if (copy_blocks(f.in, f.one, blocks) != OVL_OK) return OVL_FAIL;
    std::printf("\n");
    const CopyNames names{"Writing output file TWO:", "READ error:VUVEZE.OVL.\n",
                          "WRITE error:VUVEZE.OV2.\n"};
    if (copy_rest(f.in, f.two, names) != OVL_OK) return OVL_FAIL;
    // Both pieces on the disk before the split is reported done.
    if (dos_flush(f.one) != 0) return fail("WRITE error:VUVEZE.OV1.\n");
    if (dos_flush(f.two) != 0) return fail("WRITE error:VUVEZE.OV2.\n");
    return OVL_OK;
}

int ovl_join() {
    std::printf("\nRebuilding OVERLAY file.\n");
    HANDLES f;
    // Append to the existing first piece; a missing one is not created, and
    // a link in its place is not followed.
    f.one = dos_open(OV1NAME, DOS_O_RDWR | DOS_O_APPEND | DOS_O_NOFOLLOW);
    if (f.one < 0) return fail("Cannot open VUVEZE.OV1 for WRITING.\n");
    // The second piece may be reached through a link, but not one that
    // leads back to the first: a file appended to itself grows without end.
    f.two = dos_open(OV2NAME, DOS_O_RDONLY);
    if (f.two < 0 || dos_samefile(f.two, OV1NAME)) return fail("Cannot open VUVEZE.OV2 for READING.\n");

    const CopyNames names{nullptr, "READ error:VUVEZE.OV2.\n", "WRITE error:VUVEZE.OV1.\n"};
    if (copy_rest(f.two, f.one, names) != OVL_OK) return OVL_FAIL;
    if (dos_flush(f.one) != 0) return fail("WRITE error:VUVEZE.OV1.\n");  // on the disk before "done"
    return OVL_OK;
}
