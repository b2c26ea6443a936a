#include "screen/snapshot.hpp"

namespace vorlana {

Result<std::string> save_snapshot(SnapshotRequest, BoardState&) {
    return fail("anlık görüntü henüz yok");
}

}  // namespace vorlana
