// Key segments, entry order, key bytes and the hash (see keys.h). The order
// itself is the engine's one definition (engine/keyorder.h).
#include "formats/keys.h"

#include "engine/keyorder.h"

namespace {

// The top five bits come back in at the bottom: 0x80000001 becomes 0x30.
uint32_t rotl5(uint32_t h) { return (h << 5) | (h >> 27); }

}  // namespace

bool key_shape(const DictDef& d, int k, KeyShape& out, int& missing) {
    out = KeyShape();
    out.key = k;
    out.btree = k > 0 || d.org == ORG_INDEX;
    const std::vector<int> none;
    // A key number past the list has no segments, which leaves entries of a record number alone; a
    // dictionary with an empty key list gets its key 0 this way.
    const std::vector<int>& fields = std::size_t(k) < d.keys.size() ? d.keys[std::size_t(k)] : none;
    for (int f : fields) {
        if (f < 1 || std::size_t(f) > d.fields.size()) {
            missing = f;
            return false;
        }
        const DictField& fd = d.fields[std::size_t(f) - 1];
        out.listed.push_back(KeySeg{fd.length, fd.offset, fd.type, fd.dim, fd.elsize});
    }
    for (const KeySeg& s : out.listed) {
        // Segments after the first empty one stay in listed but do not count: lengths 30, 0, 4
        // give keylen 30.
        if (s.length <= 0) break;
        out.segs.push_back(s);
        out.keylen += s.length;
    }
    out.entlen = DRECNOLEN + out.keylen;
    out.maxent = dxmaxent(out.entlen);
    return true;
}

int key_compare(const KeyShape& k, const uint8_t* a, const uint8_t* b, bool withrec, bool total) {
    int off = DRECNOLEN;
    int c = 0;
    // Stops at the first segment that differs, so later ones matter only among equal leading
    // segments.
    for (std::size_t i = 0; i < k.segs.size() && c == 0; ++i) {
        const KeySeg& s = k.segs[i];
        c = dkeysegment(s.type, s.length, s.dim, s.elsize, a, b, off, k.entlen, total);
    }
    if (c == 0 && withrec) c = dkeyrecno(a, b);
    return c;
}

void key_gather(const KeyShape& k, int hdrlen, const uint8_t* slot, int reclen, uint8_t* out) {
    for (const KeySeg& s : k.segs) {
        for (int j = 0; j < s.length; ++j) {
            const int at = hdrlen + s.offset + j;
            *out++ = at >= 0 && at < reclen ? slot[at] : 0;
        }
    }
}

int32_t key_hash(int sel, const uint8_t* bytes, int n) {
    uint32_t h = 0;
    for (int i = 0; i < n; ++i) {
        // For the bytes 65, 66 the shift hash gives 65 * 2 + 66 = 196, and the rotating one 2080 ^
        // 66 = 2146.
        const uint32_t c = bytes[i] & 0x7Fu;
        if (sel == DHASH_SHIFT) h = h * 2u + c;
        else if (sel == DHASH_ROTATE) h = rotl5(h) ^ c;
    }
    const auto v = static_cast<int32_t>(h);
    // Handled apart because its negation does not fit in an int32_t.
    if (v == INT32_MIN) return 0;
    return v < 0 ? -v : v;
}
