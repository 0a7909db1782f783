// Index entries against the data file (see entrycheck.h), read through the
// formats library's index reader and the data file's bytes.
#include "tests/support/entrycheck.h"

#include <cstring>
#include <vector>

#include "dos/le.h"
#include "formats/index.h"
#include "formats/keys.h"
#include "tests/support/tempdir.h"

// Walks each B-tree key's entries through the index reader and tests them against the raw bytes of
// the data file, which is read once up front. An entry holds a 4-byte record number followed by
// its key bytes. The tests run from range to status byte to key, as the later two read bytes that
// the first has shown to exist.
std::string entries_without_record(const std::string& base) {
    IndexReader ix;
    if (!ix.open(base)) return "";
    const DictDef& d = ix.dict();
    const std::vector<uint8_t> data = read_host_file(base);
    const int reclen = d.record_length();
    const int first = (d.tflags & 1) ? 1 : 0;  // record n in slot n - 1 + first
    std::string out;
    for (int k = 0; k < static_cast<int>(d.keys.size()); ++k) {
        KeyShape ks;
        if (!ix.shape(k, ks) || !ks.btree) continue;
        const std::vector<std::vector<uint8_t>> entries = ix.entries(k);
        std::vector<uint8_t> key(static_cast<std::size_t>(ks.keylen));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const int32_t r = get32(entries[i].data());
            // Worked in 64 bits so that a large damaged record number cannot overflow. With reclen
            // 94, record 12 starts at 12 * 94 = 1128 when tflags bit 0 is set, else at 11 * 94 =
            // 1034.
            const int64_t at = (int64_t{r} - 1 + first) * reclen;
            std::string why;
            if (r < 1 || at < 0 || at + reclen > static_cast<int64_t>(data.size())) {
                why = "not in the data file";
            } else if (data[static_cast<std::size_t>(at)] != 'a') {
                why = data[static_cast<std::size_t>(at)] == 'd' ? "deleted" : "never written";
            } else {
                key_gather(ks, d.hdrlen, data.data() + at, reclen, key.data());
                if (std::memcmp(key.data(), entries[i].data() + 4, key.size()) != 0) why = "another key";
            }
            if (!why.empty())
                out += "key " + std::to_string(k) + ": entry " + std::to_string(i) + " of " +
                       std::to_string(entries.size()) + " names record " + std::to_string(r) + ": " + why + "\n";
        }
    }
    return out;
}
