/*
 * Turns a DecoderKind into display text or into a command argument, and turns an argument back
 * into a kind. Both directions must agree on the prefixes, or a kind would not survive the round
 * trip.
 */
#include "media/decoder_kind.hpp"

#include <fmt/format.h>

namespace vorlana {
namespace {

// Merges several lambdas into one visitor, so std::visit picks by the held type. A new alternative
// in DecoderKind::Value fails to compile until each visitor handles it.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;  // clang still needs the guide that C++20 made implicit

}  // namespace

// Only the system OpenH264 shows its path; the downloaded one leaves it out.
std::string decoder_kind_label(const DecoderKind& kind) {
    return std::visit(
        Overload{
            [](const DecoderKind::MediaFoundationGpu&) -> std::string {
                return "Windows Media Foundation (ekran kartı)";
            },
            [](const DecoderKind::MediaFoundationCpu&) -> std::string { return "Windows Media Foundation (işlemci)"; },
            [](const DecoderKind::SystemOpenH264& k) { return fmt::format("sistemdeki OpenH264 ({})", k.path); },
            [](const DecoderKind::DownloadedOpenH264&) -> std::string { return "Cisco OpenH264"; },
        },
        kind.value);
}

std::string decoder_kind_argument(const DecoderKind& kind) {
    return std::visit(Overload{
                          [](const DecoderKind::MediaFoundationGpu&) -> std::string { return "mf-gpu"; },
                          [](const DecoderKind::MediaFoundationCpu&) -> std::string { return "mf"; },
                          [](const DecoderKind::SystemOpenH264& k) { return "sistem:" + k.path; },
                          [](const DecoderKind::DownloadedOpenH264& k) { return "cisco:" + k.path.string(); },
                      },
                      kind.value);
}

Result<DecoderKind> parse_decoder_kind_argument(std::string_view text) {
    if (text == "mf") return DecoderKind::media_foundation_cpu();
    if (text == "mf-gpu") return DecoderKind::media_foundation_gpu();
    // The prefix is seven characters: "sistem:/a/b.so" gives the path "/a/b.so". A bare "sistem:"
    // is accepted with an empty path.
    if (text.size() > 6 && text.starts_with("sistem:"))
        return DecoderKind::system_openh264(std::string(text.substr(7)));
    if (text.size() >= 6 && text.starts_with("cisco:")) {
        return DecoderKind::downloaded_openh264(std::filesystem::path(std::string(text.substr(6))));
    }
    return fail(std::string(kUnknownCandidate));
}

}  // namespace vorlana
