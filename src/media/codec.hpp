#pragma once
// The downloaded OpenH264 library: where it is looked for, how it is fetched and installed.

#include "common/error.hpp"
#include "media/openh264.hpp"

namespace vorlana {

// Finds the valid library file again and loads it after its digest check.
// "görüntü çözücü henüz indirilmedi" when none is found.
Result<OpenH264Library> load_downloaded_decoder();

}  // namespace vorlana
