#include "desktop/presentation_keys.hpp"

#include <chrono>
#include <thread>

namespace vorlana {

void press_presentation_key(uint8_t code) {
    (void)code;
}

void delayed_presentation_key(uint8_t code) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    press_presentation_key(code);
}

}  // namespace vorlana
