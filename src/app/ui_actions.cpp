#include "app/ui_actions.hpp"

namespace vorlana {

void perform_action(BoardApp&, const UiAction&) {}

}  // namespace vorlana
