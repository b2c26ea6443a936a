#pragma once
// What a press on a region of the interface does, and what the Escape key does while mirroring.

#include "app/board_app.hpp"
#include "screen/hit_region.hpp"

namespace vorlana {

void perform_action(BoardApp& app, const UiAction& action);

}  // namespace vorlana
