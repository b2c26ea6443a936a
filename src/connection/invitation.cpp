/*
 * Turns the board's addresses, pairing code and names into an invitation URL and then into a QR
 * matrix for the pairing panel. build_pairing_qr gathers the values from the panel and the board
 * state, build_url writes the text, and encode_invitation_qr splits it into segments and tries
 * version ranges from small to large. The panel's old code is cleared first, so each early return
 * leaves the panel without a code instead of with an outdated one.
 */
#include "connection/invitation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <qrcodegen.hpp>
#include <stdexcept>

#include "app/board_state.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "connection/hotspot_ssid.hpp"
#include "connection/pin.hpp"
#include "connection/qr_segments.hpp"
#include "connection/service_ports.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana";
constexpr std::string_view kQrFailed = "QR kodu oluşturulamadı: {}";
constexpr std::string_view kQrContent = "Eşleştirme QR içeriği: {}";

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ',';
        out += parts[i];
    }
    return out;
}

std::string build_url(const InvitationValues& v, bool redacted) {
    // The name is percent-encoded because a character such as "&" in it would otherwise end the
    // parameter. In the redacted form the keys stay and only the values of kod and sifre are
    // empty.
    std::string url = fmt::format("zundaro://eslestir?ip={}&port={}&kod={}&id={}&ad={}", join(v.addresses), v.port,
                                  redacted ? std::string() : to_hex(v.pairing_code), to_hex(v.board_id),
                                  percent_encode(v.board_name));
    if (v.hotspot) {
        url += fmt::format("&wifi={}&sifre={}&dw=1", percent_encode(v.hotspot->ssid),
                           redacted ? std::string() : percent_encode(v.hotspot->passphrase));
    }
    // Tells the phone only that a PIN is set; the PIN itself is not part of the URL.
    if (v.pin_set) url += "&pin=1";
    return url;
}

// The version matters because it sets the width of each segment's count field, and with it which
// split is shortest. The pieces keep the order of the text.
std::vector<qrcodegen::QrSegment> library_segments(std::string_view text, int version) {
    std::vector<qrcodegen::QrSegment> out;
    for (const QrSegmentSpan& span : optimal_qr_segments(text, version).segments) {
        // A view into the URL has no terminating zero at the end of the piece, which the numeric
        // and alphanumeric makers need; hence the copy.
        const std::string piece(text.substr(span.start, span.length));
        switch (span.mode) {
            case QrMode::Numeric:
                out.push_back(qrcodegen::QrSegment::makeNumeric(piece.c_str()));
                break;
            case QrMode::Alphanumeric:
                out.push_back(qrcodegen::QrSegment::makeAlphanumeric(piece.c_str()));
                break;
            case QrMode::Byte:
                out.push_back(qrcodegen::QrSegment::makeBytes(std::vector<uint8_t>(piece.begin(), piece.end())));
                break;
        }
    }
    return out;
}

}  // namespace

void hotspot_first(std::vector<std::string>& addresses) {
    // The partition is stable: if only B of A, B, C is on the hotspot's subnet, the result is B,
    // A, C.
    std::stable_partition(addresses.begin(), addresses.end(),
                          [](const std::string& a) { return a.starts_with(kHotspotSubnetPrefix); });
}

std::string invitation_url(const InvitationValues& values) {
    return build_url(values, false);
}

std::string redacted_invitation_url(const InvitationValues& values) {
    return build_url(values, true);
}

Result<QrMatrix> encode_invitation_qr(std::string_view url) {
    // The count fields widen at versions 10 and 27, so each range has its own best split; the
    // first range that holds the text gives the smallest version.
    constexpr std::array<std::pair<int, int>, 3> kRanges = {{{1, 9}, {10, 26}, {27, 40}}};
    std::string last_error = "Data too long";
    for (const auto& [lo, hi] : kRanges) {
        try {
            // The split is computed for the lowest version of the range and holds for all of it.
            // -1 lets the library choose the mask, and false keeps it from raising the error
            // correction above level M.
            const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeSegments(
                library_segments(url, lo), qrcodegen::QrCode::Ecc::MEDIUM, lo, hi, -1, false);
            QrMatrix m;
            const int n = qr.getSize();
            m.width = static_cast<uint64_t>(n);
            m.modules.resize(static_cast<size_t>(n) * static_cast<size_t>(n));
            for (int y = 0; y < n; ++y) {
                // Row by row: in version 1, 21 modules wide, the module at x 3, y 2 has index 2 *
                // 21 + 3 = 45.
                for (int x = 0; x < n; ++x) m.modules[static_cast<size_t>(y * n + x)] = qr.getModule(x, y) ? 1 : 0;
            }
            return m;
        } catch (const qrcodegen::data_too_long& e) {
            // Too long for this range only, so the next one is tried. Any other exception ends the
            // attempt, since larger versions are no answer to it.
            last_error = e.what();
        } catch (const std::exception& e) {
            return std::unexpected(Error(e.what()));
        }
    }
    return std::unexpected(Error(last_error));
}

void build_pairing_qr(BoardState& state, PairingPanelInfo& panel,
                      const std::optional<std::filesystem::path>& pin_file) {
    // Set before the first return, so the flag is up to date even when there is no pairing code.
    panel.pin_set = read_pin(pin_file).has_value();
    panel.qr_modules.clear();
    panel.qr_width = 0;

    const std::optional<std::array<uint8_t, 16>> code = state.qr_code.get();
    if (!code) return;

    InvitationValues values;
    values.addresses = panel.addresses;
    const auto* active = panel.hotspot_state.active();
    if (active) hotspot_first(values.addresses);
    values.port = kServicePort;
    values.pairing_code = *code;
    values.board_name = panel.board_name;
    values.pin_set = panel.pin_set;
    {
        // The lock covers only the copying of the id and the passphrase; the slower encoding runs
        // after it is released. The network name is derived from the board name again, so it must
        // stay in step with the name the hotspot is started with.
        auto store = state.pairing_store.lock();
        values.board_id = store->board_id;
        if (active) values.hotspot = HotspotState::Active{hotspot_ssid(panel.board_name), store->wifi_passphrase};
    }
    const std::string url = invitation_url(values);
    // Only the redacted form may go to the log, because the full URL carries the pairing code and
    // the Wi-Fi passphrase.
    log::debug(kLog, fmt::runtime(kQrContent), redacted_invitation_url(values));

    auto qr = encode_invitation_qr(url);
    if (!qr) {
        log::error(kLog, fmt::runtime(kQrFailed), qr.error().chain());
        return;
    }
    panel.qr_modules = std::move(qr->modules);
    panel.qr_width = qr->width;
}

void build_pairing_qr(BoardState& state, PairingPanelInfo& panel) {
    build_pairing_qr(state, panel, pin_path());
}

}  // namespace vorlana
