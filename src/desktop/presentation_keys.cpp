#include "desktop/presentation_keys.hpp"

#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <thread>

#include "common/log.hpp"
#include "platform/x_key_injector.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::input";
constexpr std::string_view kKeyFailed = "Tuş gönderilemedi (kod {})";

std::optional<unsigned long> keysym_for(uint8_t code) {
    switch (code) {
        case 1:
            return XK_Next;
        case 2:
            return XK_Prior;
        case 3:
            return XK_F5;
        case 4:
            return XK_Escape;
        case 5:
            return XK_b;
        default:
            return std::nullopt;
    }
}

// Created on first use; C++ runs this initialisation once even if several threads arrive together.
// The argument is evaluated before the code is checked, so an ignored code creates it too.
XKeyInjector& injector() {
    // Lives to the end of the process: delay threads may still press keys while it exits.
    static auto* keys = new XKeyInjector();
    return *keys;
}

}  // namespace

bool is_presentation_code(uint8_t code) {
    return keysym_for(code).has_value();
}

void press_presentation_key(uint8_t code) {
    press_presentation_key(injector(), code);
}

void press_presentation_key(XKeyInjector& keys, uint8_t code) {
    const auto keysym = keysym_for(code);
    if (!keysym) return;
    if (!keys.send_key(*keysym)) log::warn(kLog, kKeyFailed, code);
}

void delayed_presentation_key(uint8_t code) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    press_presentation_key(code);
}

}  // namespace vorlana
