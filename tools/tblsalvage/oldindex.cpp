// The second way into a damaged table: the old index's entries, followed to
// the records they name. An entry leads to a record when the record's fields
// fit their types and its key bytes are the entry's (compared by digest,
// taken while the slots were read), whatever its status byte says; so a
// record the index still knows but whose status byte was garbled is found
// this way only, and one the index lost is found slot by slot only.
#include <algorithm>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/index.h"
#include "tools/tblsalvage/salvage.h"

namespace salvage {

IndexWay follow_index(const std::string& indexpath, const DictDef& def, const std::vector<const KeyShape*>& keys,
                      const std::vector<std::vector<uint64_t>>& digests, const std::vector<uint8_t>& whole,
                      int32_t nrec) {
    IndexWay way;
    way.via.assign(std::size_t(nrec) + 1, 0);
    IndexReader ix;
    if (!ix.open(indexpath, def)) {
        way.err = dos_lasterror();
        return way;
    }
    way.read = true;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const KeyShape& k = *keys[i];
        ix.each_entry(k.key, [&](const uint8_t* e) {
            ++way.entries;
            const int32_t r = get32(e);
            if (r < 1 || r > nrec || !whole[std::size_t(r)]) return;
            if (keydigest(e + DRECNOLEN, k.keylen) != digests[i][std::size_t(r)]) return;
            if (way.via[std::size_t(r)] == 0) way.via[std::size_t(r)] = uint8_t(std::min(k.key + 1, 255));
        });
    }
    return way;
}

}  // namespace salvage
