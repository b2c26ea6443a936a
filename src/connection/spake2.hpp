#pragma once
// The pairing exchange of every teacher connection: SPAKE2 (RFC 9382) on P-256 with SHA-256,
// followed by the program's own key schedule, which turns the RFC transcript into two key
// confirmations, the two frame keys and the reconnection secret. The board is side B, the
// teacher device side A; one implementation serves both.

#include <openssl/ec.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/random.hpp"

namespace vorlana {

inline constexpr std::string_view kSpake2IdentityDevice = "Vorlana/2/telefon";  // side A
inline constexpr std::string_view kSpake2IdentityBoard = "Vorlana/2/tahta";     // side B
inline constexpr std::string_view kSpake2PasswordLabel = "Vorlana SPAKE2 parola";

// HKDF-Expand info strings of the key schedule, in derivation order.
inline constexpr std::string_view kInfoDeviceConfirmation = "onay telefon";
inline constexpr std::string_view kInfoBoardConfirmation = "onay tahta";
inline constexpr std::string_view kInfoDeviceToBoardKey = "anahtar telefon>tahta";
inline constexpr std::string_view kInfoBoardToDeviceKey = "anahtar tahta>telefon";
inline constexpr std::string_view kInfoReconnection = "yeniden baglanma";

// The fixed points M and N of RFC 9382 for P-256, compressed SEC 1.
inline constexpr std::string_view kSpake2MHex = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
inline constexpr std::string_view kSpake2NHex = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

using Bytes32 = std::array<uint8_t, 32>;
using Share = std::array<uint8_t, 65>;  // uncompressed SEC 1: 0x04, X, Y

enum class Spake2Role : uint8_t { Device = 0, Board = 1 };

// The five values of one exchange, seen from the side that computed it.
struct SessionKeys {
    Bytes32 own_confirmation{};
    Bytes32 peer_confirmation{};  // expected from the peer
    Bytes32 send_key{};
    Bytes32 receive_key{};
    Bytes32 reconnection_secret{};  // equal on both sides
};

// One side's half of an exchange in progress. Move-only; the secret scalars are wiped when it
// goes away.
class Spake2State {
public:
    Spake2State(Spake2Role role, const Bytes32& x, const Bytes32& w, const Share& own_share);
    Spake2State(Spake2State&& o) noexcept;
    Spake2State& operator=(Spake2State&& o) noexcept;
    Spake2State(const Spake2State&) = delete;
    Spake2State& operator=(const Spake2State&) = delete;
    ~Spake2State();

    Spake2Role role() const { return role_; }
    const Share& own_share() const { return own_share_; }
    const Bytes32& x() const { return x_; }  // big-endian, below the group order
    const Bytes32& w() const { return w_; }  // big-endian, below the group order

private:
    Bytes32 x_{};
    Bytes32 w_{};
    Share own_share_{};
    Spake2Role role_ = Spake2Role::Device;
};

// Draws x, computes w from the password (any bytes, hashed as they are) and the own share.
Spake2State spake2_start(Spake2Role role, std::span<const uint8_t> password);
// As spake2_start with x drawn by `draw` (32 big-endian bytes, drawn again until below the
// group order). Only the fuzz targets fix it, so that a recorded exchange can be replayed.
Spake2State spake2_start(Spake2Role role, std::span<const uint8_t> password,
                         const std::function<void(std::span<uint8_t>)>& draw);

// The session keys; none when the peer share is not an acceptable point or K is the identity.
std::optional<SessionKeys> spake2_finish(Spake2State state, std::span<const uint8_t> peer_share);

// True only for exactly 32 bytes equal to peer_confirmation; the time taken does not depend on
// the bytes.
bool confirmation_matches(const SessionKeys& keys, std::span<const uint8_t> received);

// HMAC-SHA256 with a 32-byte key.
Bytes32 hmac_sha256(const Bytes32& key, std::span<const uint8_t> message);
// The first output block of HKDF-Expand with SHA-256: HMAC-SHA256(prk, info || 0x01).
Bytes32 hkdf_expand_32(const Bytes32& prk, std::string_view info);

// P-256 and the RFC points, decoded once. Failures here are states a sound run never reaches:
// they end the program.
const EC_GROUP* p256_group();
const EC_POINT* spake2_m();
const EC_POINT* spake2_n();
// Uncompressed SEC 1 encoding of a point that is not the identity.
Share encode_point(const EC_POINT* point);

// Seams of the exchange, exposed for known-answer tests, golden values and fuzzing.
namespace spake2_internal {

// Each pair of hex digits (either case) as one byte; none for odd length or a non-hex digit.
std::optional<std::vector<uint8_t>> hex_to_bytes(std::string_view hex);

// w: SHA-256(label || password) reduced modulo the group order, big-endian.
Bytes32 password_scalar(std::span<const uint8_t> password);

// The state for a given x and w (both below the group order), with the own share computed.
Spake2State start_with(Spake2Role role, const Bytes32& x, const Bytes32& w);

// The peer share decoded and checked: 02/03 + X, 04 + X + Y on the curve, or 05 + X (the
// smaller of the two Y). Returns the point in uncompressed form; none for every other input.
std::optional<Share> decode_share(std::span<const uint8_t> share);

struct Exchange {
    Share k{};                        // the shared point, uncompressed
    std::vector<uint8_t> transcript;  // TT, with the peer share exactly as received
};
// K and the RFC 9382 transcript under the given identities of sides A and B.
std::optional<Exchange> finish_exchange(const Spake2State& state, std::span<const uint8_t> peer_share,
                                        std::string_view identity_a, std::string_view identity_b);

// PRK = HMAC-SHA256(32 zero bytes, SHA-256(TT)).
Bytes32 transcript_prk(std::span<const uint8_t> transcript);
// The key schedule from a transcript, seen from `role`.
SessionKeys derive_session_keys(Spake2Role role, std::span<const uint8_t> transcript);

}  // namespace spake2_internal

}  // namespace vorlana
