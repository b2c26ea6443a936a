/*
 * Runs one side of a password-based key exchange and turns its result into session keys.
 * spake2_start draws x, hashes the password to w and keeps both in a Spake2State with the own
 * share; spake2_finish consumes that state with the peer's share, computes the common point K and
 * passes the transcript through the key schedule. A peer confirmation is then checked with
 * confirmation_matches, which is where differing passwords show up. The curve, its order and prime
 * and the points M and N are built at first use, shared and never freed. Unacceptable peer input
 * gives an empty result, while a failed OpenSSL computation goes to stop_thread.
 */
#include "connection/spake2.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/log.hpp"
#include "common/thread.hpp"

namespace vorlana {
namespace {

constexpr std::string_view kLog = "vorlana::secure";

// Zeroes the number before freeing it, because x and w pass through this type.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
// Zeroes the point as well: intermediate points such as w·M and the shared K are secret.
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

Ctx new_ctx() {
    Ctx c(BN_CTX_new());
    if (!c) stop_thread(kLog, "BN_CTX");
    return c;
}

Point new_point() {
    Point p(EC_POINT_new(p256_group()));
    if (!p) stop_thread(kLog, "EC_POINT");
    return p;
}

// A secret scalar: constant-time flag set so that OpenSSL keeps to its constant-time paths.
Bn secret_bn(const Bytes32& be) {
    Bn b(BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr));
    if (!b) stop_thread(kLog, "BIGNUM");
    BN_set_flags(b.get(), BN_FLG_CONSTTIME);
    return b;
}

// Pads on the left with zeros, so the value 1 becomes 31 zero bytes and 0x01. The fixed width is
// what lets below() compare numbers byte by byte.
Bytes32 to_bytes32(const BIGNUM* b) {
    Bytes32 out{};
    if (BN_bn2binpad(b, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()))
        stop_thread(kLog, "BIGNUM");
    return out;
}

const Bytes32& group_order_bytes() {
    static const Bytes32 order = to_bytes32(EC_GROUP_get0_order(p256_group()));
    return order;
}

const BIGNUM* field_prime() {
    static const BIGNUM* p = [] {
        BIGNUM* prime = BN_new();
        if (!prime || EC_GROUP_get_curve(p256_group(), prime, nullptr, nullptr, nullptr) != 1)
            stop_thread(kLog, "P-256");
        return prime;
    }();
    return p;
}

// Big-endian comparison of two 32-byte numbers.
bool below(const Bytes32& a, const Bytes32& b) {
    // memcmp gives the numeric order only because both sides are big-endian and equally long.
    // Equal values are not below, so a number equal to the group order is refused or reduced by
    // the callers.
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// r := scalar · point (point null: the base point), one scalar multiplication per call so that
// OpenSSL takes its constant-time single-scalar path.
void mul(Point& r, const EC_POINT* point, const BIGNUM* scalar, BN_CTX* ctx) {
    const int ok = point ? EC_POINT_mul(p256_group(), r.get(), nullptr, point, scalar, ctx)
                         : EC_POINT_mul(p256_group(), r.get(), scalar, nullptr, nullptr, ctx);
    if (ok != 1) stop_thread(kLog, "EC_POINT_mul");
}

// The returned point belongs to the caller; spake2_m and spake2_n each keep theirs in a static for
// the life of the process.
const EC_POINT* fixed_point(std::string_view hex, std::string_view failure) {
    auto bytes = spake2_internal::hex_to_bytes(hex);
    if (!bytes) stop_thread(kLog, failure);
    EC_POINT* p = EC_POINT_new(p256_group());
    if (!p || EC_POINT_oct2point(p256_group(), p, bytes->data(), bytes->size(), nullptr) != 1)
        stop_thread(kLog, failure);
    return p;
}

// Decodes only the encodings the protocol accepts. OpenSSL's own decoder would also take the
// hybrid forms 06/07 and the one-byte identity 00, so the tag and length are checked first.
Point decode_point(std::span<const uint8_t> s, BN_CTX* ctx) {
    // Must come before the tag is read from s[0].
    if (s.empty()) return nullptr;
    const EC_GROUP* g = p256_group();
    Point p = new_point();
    const uint8_t tag = s[0];
    bool ok = false;
    // The tag carries the parity of Y; decoding fails when X has no matching point on the curve.
    if ((tag == 0x02 || tag == 0x03) && s.size() == 33) {
        ok = EC_POINT_oct2point(g, p.get(), s.data(), s.size(), ctx) == 1;
    } else if (tag == 0x04 && s.size() == 65) {
        ok = EC_POINT_oct2point(g, p.get(), s.data(), s.size(), ctx) == 1 && EC_POINT_is_on_curve(g, p.get(), ctx) == 1;
    } else if (tag == 0x05 && s.size() == 33) {
        // Compact form: X only, Y the smaller of its two values. OpenSSL would reduce an X at
        // or above p, so a non-canonical X is refused here.
        Bn x(BN_bin2bn(s.data() + 1, 32, nullptr));
        Bn y(BN_new());
        Bn other(BN_new());
        if (!x || !y || !other) stop_thread(kLog, "BIGNUM");
        // The range check runs first and short-circuits the rest. The 0 asks for the even Y,
        // merely as a starting point: `other` becomes p − Y, the second candidate.
        ok = BN_cmp(x.get(), field_prime()) < 0 &&
             EC_POINT_set_compressed_coordinates(g, p.get(), x.get(), 0, ctx) == 1 &&
             EC_POINT_get_affine_coordinates(g, p.get(), nullptr, y.get(), ctx) == 1 &&
             BN_sub(other.get(), field_prime(), y.get()) == 1;
        // Inverting a point swaps Y for p − Y. With a toy prime 23 and Y = 15, other is 8, which
        // is smaller, so the point is inverted to carry Y = 8.
        if (ok && BN_cmp(other.get(), y.get()) < 0) ok = EC_POINT_invert(g, p.get(), ctx) == 1;
    }
    // The identity is refused along with malformed input. A failed decode leaves entries in the
    // thread's OpenSSL error queue, which are cleared so that later calls on this thread do not
    // find them.
    if (!ok || EC_POINT_is_at_infinity(g, p.get())) {
        ERR_clear_error();
        return nullptr;
    }
    return p;
}

// Writes the length as 8 little-endian bytes, then the field: a 65-byte share starts with 0x41 and
// seven zero bytes. The prefix keeps boundaries unambiguous, so "ab","c" and "a","bc" give
// different transcripts.
void append_field(std::vector<uint8_t>& tt, std::span<const uint8_t> field) {
    uint64_t len = field.size();
    for (int i = 0; i < 8; ++i) tt.push_back(static_cast<uint8_t>(len >> (8 * i)));
    tt.insert(tt.end(), field.begin(), field.end());
}

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Bytes32 sha256(std::span<const uint8_t> data) {
    Bytes32 out{};
    unsigned int len = 0;
    // An empty span may carry a null pointer; this byte gives OpenSSL a valid address to go with
    // length 0.
    static const uint8_t empty = 0;
    if (EVP_Digest(data.empty() ? &empty : data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != out.size())
        stop_thread(kLog, "SHA-256");
    return out;
}

}  // namespace

// ---- State ----

Spake2State::Spake2State(Spake2Role role, const Bytes32& x, const Bytes32& w, const Share& own_share)
    : x_(x), w_(w), own_share_(own_share), role_(role) {}

// Moving a std::array copies it, so the source's scalars are wiped by hand to leave one live copy.
// The share is sent to the peer anyway and needs no wiping.
Spake2State::Spake2State(Spake2State&& o) noexcept : x_(o.x_), w_(o.w_), own_share_(o.own_share_), role_(o.role_) {
    OPENSSL_cleanse(o.x_.data(), o.x_.size());
    OPENSSL_cleanse(o.w_.data(), o.w_.size());
}

Spake2State& Spake2State::operator=(Spake2State&& o) noexcept {
    // Without this test, a self-move would wipe the scalars it is meant to keep.
    if (this != &o) {
        x_ = o.x_;
        w_ = o.w_;
        own_share_ = o.own_share_;
        role_ = o.role_;
        OPENSSL_cleanse(o.x_.data(), o.x_.size());
        OPENSSL_cleanse(o.w_.data(), o.w_.size());
    }
    return *this;
}

Spake2State::~Spake2State() {
    // OPENSSL_cleanse is used because a plain memset just before the object dies could be
    // optimised away.
    OPENSSL_cleanse(x_.data(), x_.size());
    OPENSSL_cleanse(w_.data(), w_.size());
}

// ---- Curve and constants ----

const EC_GROUP* p256_group() {
    // Initialisation of a local static is thread-safe, so connections on several threads can make
    // the first call at once.
    static const EC_GROUP* g = [] {
        EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
        if (!group) stop_thread(kLog, "P-256");
        return group;
    }();
    return g;
}

const EC_POINT* spake2_m() {
    static const EC_POINT* m = fixed_point(kSpake2MHex, "M noktası");
    return m;
}

const EC_POINT* spake2_n() {
    static const EC_POINT* n = fixed_point(kSpake2NHex, "N noktası");
    return n;
}

Share encode_point(const EC_POINT* point) {
    Share out{};
    // The identity encodes to a single byte and would not fill a Share, so callers must rule it
    // out beforehand.
    if (EC_POINT_is_at_infinity(p256_group(), point) ||
        EC_POINT_point2oct(p256_group(), point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) !=
            out.size())
        stop_thread(kLog, "65 bayt");
    return out;
}

// ---- MACs ----

Bytes32 hmac_sha256(const Bytes32& key, std::span<const uint8_t> message) {
    Bytes32 out{};
    unsigned int len = 0;
    static const uint8_t empty = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.empty() ? &empty : message.data(),
              message.size(), out.data(), &len) ||
        len != out.size())
        stop_thread(kLog, "HMAC-SHA256");
    return out;
}

// One HMAC output is exactly 32 bytes, so the first block is enough and no chaining over further
// blocks is needed.
Bytes32 hkdf_expand_32(const Bytes32& prk, std::string_view info) {
    std::vector<uint8_t> msg(info.begin(), info.end());
    msg.push_back(0x01);
    return hmac_sha256(prk, msg);
}

// ---- Exchange ----

namespace spake2_internal {

// An empty string gives an empty vector, not a failure. "8f" becomes 8 << 4 | 15 = 143.
std::optional<std::vector<uint8_t>> hex_to_bytes(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]);
        int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

Bytes32 password_scalar(std::span<const uint8_t> password) {
    std::vector<uint8_t> msg(kSpake2PasswordLabel.begin(), kSpake2PasswordLabel.end());
    msg.insert(msg.end(), password.begin(), password.end());
    Bytes32 h = sha256(msg);
    // The buffer holds the password in clear.
    OPENSSL_cleanse(msg.data(), msg.size());
    // h < 2^256 < 2n, so one subtraction reduces it.
    if (!below(h, group_order_bytes())) {
        const Bytes32& n = group_order_bytes();
        int borrow = 0;
        // Subtracts n byte by byte from the least significant end. With h byte 5, n byte 7 and no
        // borrow, d is −2, so 254 is stored and 1 is borrowed from the next byte.
        for (int i = 31; i >= 0; --i) {
            int d = h[static_cast<size_t>(i)] - n[static_cast<size_t>(i)] - borrow;
            borrow = d < 0;
            h[static_cast<size_t>(i)] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
        }
    }
    return h;
}

// Computes the share x·G + w·N for the board or x·G + w·M for the device. finish_exchange on the
// other side removes the same blinding point, so the two choices must stay mirrored.
Spake2State start_with(Spake2Role role, const Bytes32& x, const Bytes32& w) {
    Ctx ctx = new_ctx();
    Bn xb = secret_bn(x);
    Bn wb = secret_bn(w);
    Point xg = new_point();
    Point wb_point = new_point();
    mul(xg, nullptr, xb.get(), ctx.get());
    mul(wb_point, role == Spake2Role::Board ? spake2_n() : spake2_m(), wb.get(), ctx.get());
    if (EC_POINT_add(p256_group(), xg.get(), xg.get(), wb_point.get(), ctx.get()) != 1)
        stop_thread(kLog, "EC_POINT_add");
    return Spake2State(role, x, w, encode_point(xg.get()));
}

// Every accepted encoding of one point comes back as the same 65 bytes.
std::optional<Share> decode_share(std::span<const uint8_t> share) {
    Ctx ctx = new_ctx();
    Point p = decode_point(share, ctx.get());
    if (!p) return std::nullopt;
    return encode_point(p.get());
}

// Computes K = x·(S − w·B), with B the peer's blinding point. As S is y·G + w·B, both sides reach
// xy·G. If the passwords differ, the w terms do not cancel and K differs, yet this still succeeds;
// the mismatch appears only in the confirmations.
std::optional<Exchange> finish_exchange(const Spake2State& state, std::span<const uint8_t> peer_share,
                                        std::string_view identity_a, std::string_view identity_b) {
    Ctx ctx = new_ctx();
    Point s = decode_point(peer_share, ctx.get());
    if (!s) return std::nullopt;
    const EC_GROUP* g = p256_group();
    // The peer blinded with its own point: the device (side A) with M, the board (side B) with N.
    const EC_POINT* peer_blind = state.role() == Spake2Role::Board ? spake2_m() : spake2_n();
    Bn xb = secret_bn(state.x());
    Bn wb = secret_bn(state.w());
    Point t = new_point();
    mul(t, peer_blind, wb.get(), ctx.get());
    // Subtraction is done as inversion followed by addition.
    if (EC_POINT_invert(g, t.get(), ctx.get()) != 1 || EC_POINT_add(g, t.get(), s.get(), t.get(), ctx.get()) != 1)
        stop_thread(kLog, "EC_POINT_add");
    Point k = new_point();
    mul(k, t.get(), xb.get(), ctx.get());
    // K is the identity when, for instance, the peer's share equals w·B. This has to be tested
    // before encode_point, which would stop the thread on it.
    if (EC_POINT_is_at_infinity(g, k.get())) return std::nullopt;

    Exchange ex;
    ex.k = encode_point(k.get());
    const bool board = state.role() == Spake2Role::Board;
    auto& tt = ex.transcript;
    // Six 8-byte length prefixes plus the fields: two identities, two shares, K and w. Reserving
    // the full size prevents a reallocation, which would leave unwiped copies of K or w in freed
    // memory.
    tt.reserve(6 * 8 + identity_a.size() + identity_b.size() + peer_share.size() + 65 + 65 + 32);
    append_field(tt, bytes_of(identity_a));
    append_field(tt, bytes_of(identity_b));
    // The device's share goes first and the board's second whichever side runs this, so both build
    // identical bytes. The peer's share enters as received, 33 or 65 bytes long, so the peer must
    // use the same encoding it sent.
    append_field(tt, board ? peer_share : std::span<const uint8_t>(state.own_share()));
    append_field(tt, board ? std::span<const uint8_t>(state.own_share()) : peer_share);
    append_field(tt, ex.k);
    append_field(tt, state.w());
    return ex;
}

Bytes32 transcript_prk(std::span<const uint8_t> transcript) {
    Bytes32 digest = sha256(transcript);
    Bytes32 prk = hmac_sha256(Bytes32{}, digest);
    OPENSSL_cleanse(digest.data(), digest.size());
    return prk;
}

// Distinct info strings give five unrelated values from one PRK. k1 and k2 serve only as MAC keys
// over the whole transcript, so a matching confirmation shows that the peer had the same password,
// shares and identities.
SessionKeys derive_session_keys(Spake2Role role, std::span<const uint8_t> transcript) {
    Bytes32 prk = transcript_prk(transcript);
    Bytes32 k1 = hkdf_expand_32(prk, kInfoDeviceConfirmation);
    Bytes32 k2 = hkdf_expand_32(prk, kInfoBoardConfirmation);
    const Bytes32 k3 = hkdf_expand_32(prk, kInfoDeviceToBoardKey);
    const Bytes32 k4 = hkdf_expand_32(prk, kInfoBoardToDeviceKey);
    const Bytes32 k5 = hkdf_expand_32(prk, kInfoReconnection);
    const Bytes32 device_confirmation = hmac_sha256(k1, transcript);
    const Bytes32 board_confirmation = hmac_sha256(k2, transcript);
    OPENSSL_cleanse(prk.data(), prk.size());
    OPENSSL_cleanse(k1.data(), k1.size());
    OPENSSL_cleanse(k2.data(), k2.size());

    SessionKeys keys;
    if (role == Spake2Role::Board) {
        // The order follows the fields of SessionKeys: own and peer confirmation, send, receive,
        // reconnection. The board sends with k4 and receives with k3, the device the reverse. All
        // five have the same type, so the compiler would not notice a swap.
        keys = {board_confirmation, device_confirmation, k4, k3, k5};
    } else {
        keys = {device_confirmation, board_confirmation, k3, k4, k5};
    }
    return keys;
}

}  // namespace spake2_internal

Spake2State spake2_start(Spake2Role role, std::span<const uint8_t> password) {
    return spake2_start(role, password, [](std::span<uint8_t> x) { os_random_bytes(x); });
}

Spake2State spake2_start(Spake2Role role, std::span<const uint8_t> password,
                         const std::function<void(std::span<uint8_t>)>& draw) {
    Bytes32 x{};
    // Drawing again, rather than reducing modulo the order, keeps x uniform. The order is so close
    // to 2^256 that a repeat happens about once in 2^32 draws, but a `draw` that keeps returning
    // 32 bytes of 0xFF would loop forever.
    do {
        draw(x);
    } while (!below(x, group_order_bytes()));
    Bytes32 w = spake2_internal::password_scalar(password);
    Spake2State state = spake2_internal::start_with(role, x, w);
    // The state holds its own copies, so these locals can be wiped.
    OPENSSL_cleanse(x.data(), x.size());
    OPENSSL_cleanse(w.data(), w.size());
    return state;
}

// Takes the state by value, so it must be moved in and its scalars are wiped when the call is
// over, even if the share is refused. Each state thus serves one attempt.
std::optional<SessionKeys> spake2_finish(Spake2State state, std::span<const uint8_t> peer_share) {
    auto ex = spake2_internal::finish_exchange(state, peer_share, kSpake2IdentityDevice, kSpake2IdentityBoard);
    if (!ex) return std::nullopt;
    SessionKeys keys = spake2_internal::derive_session_keys(state.role(), ex->transcript);
    // The transcript contains both K and w.
    OPENSSL_cleanse(ex->transcript.data(), ex->transcript.size());
    OPENSSL_cleanse(ex->k.data(), ex->k.size());
    return keys;
}

bool confirmation_matches(const SessionKeys& keys, std::span<const uint8_t> received) {
    // CRYPTO_memcmp reads the given length from both buffers, so the sizes must agree first.
    // Echoing this side's own confirmation does not match, as it was made under a different key.
    if (received.size() != keys.peer_confirmation.size()) return false;
    return CRYPTO_memcmp(received.data(), keys.peer_confirmation.data(), received.size()) == 0;
}

}  // namespace vorlana
