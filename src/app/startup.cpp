#include "app/startup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/board_app.hpp"
#include "app/board_name.hpp"
#include "app/board_state.hpp"
#include "app/main_loop.hpp"
#include "app/maintenance.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "connection/addresses.hpp"
#include "connection/hotspot_worker.hpp"
#include "connection/incoming_cleanup.hpp"
#include "connection/listener.hpp"
#include "connection/pairing_store.hpp"
#include "connection/pin.hpp"
#include "connection/service_ports.hpp"
#include "desktop/magnifier.hpp"
#include "desktop/shutdown_command.hpp"
#include "media/audio_player.hpp"
#include "media/decoder_preparation.hpp"
#include "media/gpu_crash_counter.hpp"
#include "platform/random.hpp"
#include "screen/fonts.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana";

int exit_with(const Error& e) {
    std::fputs(e.report().c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + items[i] + "\"";
    }
    return out + "]";
}

// Once the workers run, the process ends without running static destructors: connection,
// discovery and grace-period threads are never joined and may still be inside OpenSSL or the
// logger, whose global state exit() would tear down under them.
[[noreturn]] void leave(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int run_board(const std::vector<std::string>& args) {
    log::init_from_env();

    if (auto code = run_maintenance_flag(args)) return *code;

    auto listener = bind_service_listener(kServicePort);
    if (!listener) {
        if (listener.error().code == EADDRINUSE) {
            log::info(kLog, "Program zaten açık; açık olan pencere öne getiriliyor");
            notify_running_instance();
            return 0;
        }
        return exit_with(
            Error("Bağlantı portu açılamadı (" + std::to_string(kServicePort) + "): " + listener.error().text()));
    }

    auto loop = MainLoop::create();
    if (!loop) return exit_with(loop.error());

    auto state = std::make_shared<BoardState>();
    state->board_name.set(load_board_name());
    state->audio.set(start_audio_player());

    init_magnifier(state);
    // The owners of the long-lived threads live until the process ends: leave() ends it without
    // destroying them, so those threads are not asked to stop nor waited for.
    std::jthread cleanup = start_incoming_cleanup(state);

    state->pairing_store.set(load_pairings());

    std::array<uint8_t, 16> code{};
    os_random_bytes(code);
    state->qr_code.set(code);

    BoardAppInit init;
    init.board_name = board_name(*state);
    init.addresses = local_ipv4_addresses();
    init.paired_count = state->pairing_store.lock()->devices.size();
    init.pin_set = read_pin().has_value();
    log::info(kLog, "Tahta: {}, eşleşmiş telefon: {}, adresler: {}", log_text(init.board_name), init.paired_count,
              quoted_list(init.addresses));

    NetworkThreads network = launch_network_threads(state, (*loop)->proxy(), std::move(*listener));
    std::jthread decoder_preparation = start_decoder_preparation(state, (*loop)->proxy());
    HotspotWorker hotspot = start_hotspot_worker((*loop)->proxy());
    init.hotspot = hotspot.handle();

    // The interface cannot be drawn without its fonts; the threads already running end with
    // the process.
    auto fonts = load_ui_fonts();
    if (!fonts) leave(exit_with(fonts.error()));

    init.state = state;
    init.proxy = (*loop)->proxy();
    BoardAppConfig config;
    config.shutdown_command = default_shutdown_command();  // the one place the real command is named
    auto app = std::make_unique<BoardApp>(std::move(init), std::move(*fonts), std::move(config));
    app->build_pairing_qr();

    auto ran = (*loop)->run(*app);
    if (!ran) leave(exit_with(ran.error()));

    // The loop has closed its inbox: no worker's post wakes anything from here on.
    shutdown_hotspot_worker(app->hotspot);
    clear_incoming_files(*state);
    release_gpu_crash_guards();
    shutdown_magnifier();
    app.reset();    // the renderer, then the window
    loop->reset();  // the window layer is shut down before the process ends
    leave(0);
}

}  // namespace vorlana
