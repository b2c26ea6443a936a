#include "media/codec.hpp"

namespace vorlana {

// Placeholder until the codec download is built: no library file is looked for yet.
Result<OpenH264Library> load_downloaded_decoder() {
    return fail("görüntü çözücü henüz indirilmedi");
}

}  // namespace vorlana
