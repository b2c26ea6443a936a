/*
 * Checks the SPAKE2 exchange, its key schedule and its refusals against published RFC 9382
 * vectors, a golden file and deliberately damaged shares. The small helpers turn text and OpenSSL
 * numbers into byte vectors, so that both kinds of data file and the library's results compare as
 * plain bytes. A run builds a state from a scalar and a password scalar, takes its share, finishes
 * with the peer's share and then compares confirmations. spake2_finish receives the state by move,
 * so shares are copied and the internal steps are run before it is called.
 */
#include "connection/spake2.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace vorlana {
namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::map<std::string, std::string>;
namespace si = spake2_internal;

// "name = value" lines in blocks separated by blank or comment lines; quotes around a value are
// dropped.
std::vector<Block> load_blocks(const std::string& path) {
    // A file that cannot be opened records a failure but does not stop the caller: the loop reads
    // nothing, the single empty block is dropped below and the result is an empty list.
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<Block> blocks(1);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            // A new block is opened when the last one holds something, so a run of blank and
            // comment lines separates two blocks once and never leaves an empty one between them.
            if (!blocks.back().empty()) blocks.emplace_back();
            continue;
        }
        // The separator includes both spaces. "w = 2ee5" gives the key "w" and the value "2ee5"; a
        // line without it becomes a key as a whole, with an empty value.
        const auto eq = line.find(" = ");
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 3);
        // The size check keeps a lone quote from counting as both ends. A value of two quotes and
        // nothing between becomes the empty string, which is how an empty identity can be written.
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        blocks.back()[line.substr(0, eq)] = value;
    }
    // Blank lines at the end of the file leave one unused block open, which would otherwise count
    // as a case.
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}

Bytes hex(const std::string& h) {
    // Bad hex records a failure and yields an empty vector, so the calling test goes on to its
    // comparisons instead of reading an empty optional.
    auto b = si::hex_to_bytes(h);
    EXPECT_TRUE(b.has_value()) << h;
    return b.value_or(Bytes{});
}

Bytes32 hex32(const std::string& h) {
    Bytes b = hex(h);
    Bytes32 out{};
    EXPECT_EQ(b.size(), 32u);
    // The copy is bounded by both lengths: a short value leaves zeros at the end of the array and
    // a long one is cut, while the size check above has already recorded the failure.
    std::copy_n(b.begin(), std::min<size_t>(32, b.size()), out.begin());
    return out;
}

Bytes to_vec(std::span<const uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

Block golden_case(const std::string& name) {
    // The file is loaded again on each call and the block is returned as a copy, so a test may use
    // operator[] on it freely, although that inserts an empty value for a missing name. The macro
    // has to be a string literal to join with the path.
    for (auto& b : load_blocks(VORLANA_TEST_DATA_DIR "/secure/golden.txt"))
        if (b["case"] == name) return b;
    ADD_FAILURE() << "no golden case " << name;
    return {};
}

// The RFC's own key schedule, written with OpenSSL's HKDF and HMAC so that the transcript is
// checked through values the RFC publishes.
Bytes rfc_confirmation_keys(std::span<const uint8_t> ka) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    char info[] = "ConfirmationKeys";
    // These parameters hold pointers to digest, info and ka, not copies, so all three must outlive
    // the derive call. Length 0 makes OpenSSL measure the digest name itself; sizeof info - 1
    // leaves the terminating zero out of the HKDF info, where it would change the output. No salt
    // is passed.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ka.data()), ka.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
        OSSL_PARAM_construct_end(),
    };
    // One derivation gives both confirmation keys: bytes 0 to 15 are compared with KcA and bytes
    // 16 to 31 with KcB.
    Bytes out(32);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

Bytes hmac_any(std::span<const uint8_t> key, std::span<const uint8_t> msg) {
    // The key may have any length, which the 16-byte confirmation keys of the RFC need. 32 bytes
    // is the full output of HMAC-SHA256.
    Bytes out(32);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out.data(), &len);
    return out;
}

Bytes sha256(std::span<const uint8_t> msg) {
    Bytes out(32);
    unsigned int len = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

TEST(Spake2Rfc9382, KnownAnswersOfAllFourVectors) {
    const auto cases = load_blocks(VORLANA_TEST_DATA_DIR "/rfc9382-spake2-p256-vectors.txt");
    ASSERT_EQ(cases.size(), 4u);
    // The block is taken by copy because operator[] on a map is not const and the list is.
    for (auto c : cases) {
        SCOPED_TRACE("A='" + c["A"] + "' B='" + c["B"] + "'");
        // The vectors give w itself, so password_scalar has no part here. Side A of the RFC is
        // played by the device and side B by the board.
        const Bytes32 w = hex32(c["w"]);
        Spake2State a = si::start_with(Spake2Role::Device, hex32(c["x"]), w);
        Spake2State b = si::start_with(Spake2Role::Board, hex32(c["y"]), w);
        EXPECT_EQ(to_vec(a.own_share()), hex(c["pA"]));
        EXPECT_EQ(to_vec(b.own_share()), hex(c["pB"]));

        // Both calls pass the identities in the same order, A then B, whichever side is computing.
        // Swapping them on one side would give two different transcripts and no common keys.
        auto ea = si::finish_exchange(a, b.own_share(), c["A"], c["B"]);
        auto eb = si::finish_exchange(b, a.own_share(), c["A"], c["B"]);
        ASSERT_TRUE(ea.has_value());
        ASSERT_TRUE(eb.has_value());
        EXPECT_EQ(to_vec(ea->k), hex(c["K"]));
        EXPECT_EQ(to_vec(eb->k), hex(c["K"]));
        EXPECT_EQ(ea->transcript, eb->transcript);

        // Hash(TT) = Ke || Ka; the confirmations are MACs over the whole of TT.
        const Bytes h = sha256(ea->transcript);
        EXPECT_EQ(Bytes(h.begin(), h.begin() + 16), hex(c["Ke"]));
        // Ka is the second half of the 32-byte hash, bytes 16 to 31; it is the input key of the
        // RFC's derivation.
        const Bytes kc = rfc_confirmation_keys(std::span<const uint8_t>(h).subspan(16));
        EXPECT_EQ(Bytes(kc.begin(), kc.begin() + 16), hex(c["KcA"]));
        EXPECT_EQ(Bytes(kc.begin() + 16, kc.end()), hex(c["KcB"]));
        EXPECT_EQ(hmac_any(std::span<const uint8_t>(kc).first(16), ea->transcript), hex(c["cA"]));
        EXPECT_EQ(hmac_any(std::span<const uint8_t>(kc).subspan(16), ea->transcript), hex(c["cB"]));
    }
}

// The board's view of one golden case: from the given scalars to every derived value.
void check_board_view(const std::string& name) {
    SCOPED_TRACE(name);
    // The checks follow the order of the computation, so the first one to fail points at the step
    // that went wrong. A failed ASSERT leaves this function but not the test that called it, so
    // the remaining encodings are still checked.
    Block g = golden_case(name);
    const Bytes password = hex(g["password"]);
    const Bytes32 w = si::password_scalar(password);
    EXPECT_EQ(to_vec(w), hex(g["w"]));
    Spake2State board = si::start_with(Spake2Role::Board, hex32(g["x_board"]), w);
    EXPECT_EQ(to_vec(board.own_share()), hex(g["board_share"]));

    const Bytes device_share = hex(g["device_share"]);
    // The fixed identities of the two roles are used here, not those of the RFC vectors. The share
    // goes in exactly as the golden file encodes it.
    auto ex = si::finish_exchange(board, device_share, kSpake2IdentityDevice, kSpake2IdentityBoard);
    ASSERT_TRUE(ex.has_value());
    EXPECT_EQ(to_vec(ex->k), hex(g["k"]));
    EXPECT_EQ(ex->transcript, hex(g["transcript"]));
    EXPECT_EQ(sha256(ex->transcript), hex(g["transcript_sha256"]));

    const Bytes32 prk = si::transcript_prk(ex->transcript);
    EXPECT_EQ(to_vec(prk), hex(g["prk"]));
    EXPECT_EQ(to_vec(hkdf_expand_32(prk, kInfoDeviceConfirmation)), hex(g["k1"]));
    EXPECT_EQ(to_vec(hkdf_expand_32(prk, kInfoBoardConfirmation)), hex(g["k2"]));

    // The board sends with k4 and receives with k3. The device test expects the same two keys the
    // other way round.
    const SessionKeys keys = si::derive_session_keys(Spake2Role::Board, ex->transcript);
    EXPECT_EQ(to_vec(keys.own_confirmation), hex(g["board_confirmation"]));
    EXPECT_EQ(to_vec(keys.peer_confirmation), hex(g["device_confirmation"]));
    EXPECT_EQ(to_vec(keys.send_key), hex(g["k4"]));
    EXPECT_EQ(to_vec(keys.receive_key), hex(g["k3"]));
    EXPECT_EQ(to_vec(keys.reconnection_secret), hex(g["k5"]));

    // The public path gives the same keys from the same state.
    auto pub = spake2_finish(std::move(board), device_share);
    ASSERT_TRUE(pub.has_value());
    EXPECT_EQ(pub->send_key, keys.send_key);
    EXPECT_EQ(pub->own_confirmation, keys.own_confirmation);
}

TEST(Spake2Golden, BoardViewOfEachAcceptedShareEncoding) {
    // In the first case the device share is the 65-byte form with tag 04. The compact form is tag
    // 05 followed by X alone.
    check_board_view("uncompressed");
    check_board_view("compressed");  // a 33-byte field 3 in the transcript
    check_board_view("compact");
}

TEST(Spake2Golden, DeviceViewMirrorsTheBoard) {
    // The uncompressed case is needed here: own_share gives the full 65-byte encoding, which would
    // not equal a 33-byte share from the file.
    Block g = golden_case("uncompressed");
    const Bytes32 w = si::password_scalar(hex(g["password"]));
    Spake2State device = si::start_with(Spake2Role::Device, hex32(g["x_device"]), w);
    EXPECT_EQ(to_vec(device.own_share()), hex(g["device_share"]));
    auto keys = spake2_finish(std::move(device), hex(g["board_share"]));
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(to_vec(keys->own_confirmation), hex(g["device_confirmation"]));
    EXPECT_EQ(to_vec(keys->peer_confirmation), hex(g["board_confirmation"]));
    EXPECT_EQ(to_vec(keys->send_key), hex(g["k3"]));
    EXPECT_EQ(to_vec(keys->receive_key), hex(g["k4"]));
    EXPECT_EQ(to_vec(keys->reconnection_secret), hex(g["k5"]));

    Block e = golden_case("empty-password");
    // An empty password is valid input and has a fixed scalar of its own.
    EXPECT_EQ(to_vec(si::password_scalar({})), hex(e["w"]));
}

TEST(Spake2, BothSidesAgreeWithFreshScalars) {
    const Bytes password = {0x00, 0xFF, 0x10, '1', '2', '3', '4'};  // raw code bytes, then digits
    Spake2State board = spake2_start(Spake2Role::Board, password);
    Spake2State device = spake2_start(Spake2Role::Device, password);
    // The shares are copied now because the states are moved away when the exchange is finished.
    const Share board_share = board.own_share();
    const Share device_share = device.own_share();
    EXPECT_NE(spake2_start(Spake2Role::Board, password).own_share(), board_share);  // a new x each time

    auto bk = spake2_finish(std::move(board), device_share);
    auto dk = spake2_finish(std::move(device), board_share);
    ASSERT_TRUE(bk.has_value());
    ASSERT_TRUE(dk.has_value());
    // What one side sends as its confirmation is what the other expects, and one side's send key
    // is the other's receive key. The reconnection secret has no direction and is equal on both
    // sides.
    EXPECT_EQ(bk->own_confirmation, dk->peer_confirmation);
    EXPECT_EQ(bk->peer_confirmation, dk->own_confirmation);
    EXPECT_EQ(bk->send_key, dk->receive_key);
    EXPECT_EQ(bk->receive_key, dk->send_key);
    EXPECT_EQ(bk->reconnection_secret, dk->reconnection_secret);
    EXPECT_NE(bk->send_key, bk->receive_key);
    EXPECT_TRUE(confirmation_matches(*bk, dk->own_confirmation));
    EXPECT_TRUE(confirmation_matches(*dk, bk->own_confirmation));
}

TEST(Spake2, AGivenDrawIsTheScalarAndOneAtOrAboveTheOrderIsDrawnAgain) {
    const Bytes password = {'4', '2'};
    Bytes32 x{};
    // The scalar is big-endian, so setting the last byte makes it 7.
    x[31] = 7;
    int draws = 0;
    auto draw = [&](std::span<uint8_t> out) {
        // The first draw is all ones, above the group order.
        if (draws++ == 0) {
            std::fill(out.begin(), out.end(), 0xFF);
        } else {
            std::copy(x.begin(), x.end(), out.begin());
        }
    };
    Spake2State drawn = spake2_start(Spake2Role::Board, password, draw);
    // The first draw, 32 bytes of ff, is refused and the second is taken: exactly two draws. A
    // scalar reduced modulo the order would have stopped after one.
    EXPECT_EQ(draws, 2);
    EXPECT_EQ(drawn.x(), x);
    EXPECT_EQ(drawn.own_share(), si::start_with(Spake2Role::Board, x, si::password_scalar(password)).own_share());
}

// ---- Refusals ----

struct Fixture {
    // Members are initialised in the order they are declared. w needs password, and the two shares
    // need w and the scalars, so a share moved further up would be computed from values not yet
    // set.
    Bytes password = {'8', '1', '3', '2', '0', '5'};
    Bytes32 w = si::password_scalar(password);
    Bytes32 x_board = hex32("51e7c0ffee0ddba11cafef00d5eedbeef0123456789abcdef0123456789abcde");
    Bytes32 x_device = hex32("2a1b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809");
    Share device_share = si::start_with(Spake2Role::Device, x_device, w).own_share();
    Share board_share = si::start_with(Spake2Role::Board, x_board, w).own_share();
};

BIGNUM* bn(std::span<const uint8_t> be) {
    // The caller owns the result and has to free it with BN_free.
    return BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr);
}

Bytes be32(const BIGNUM* b) {
    Bytes out(32);
    // Pads with zeros on the left, so a small number such as 5 becomes 31 zero bytes and 05. The
    // value must fit in 32 bytes, since the return code is not looked at.
    BN_bn2binpad(b, out.data(), 32);
    return out;
}

Bytes field_prime() {
    BIGNUM* p = BN_new();
    EC_GROUP_get_curve(p256_group(), p, nullptr, nullptr, nullptr);
    Bytes out = be32(p);
    BN_free(p);
    return out;
}

// The first X from `start` upwards that has (want_point) or has not a point on the curve.
Bytes find_x(uint32_t start, bool want_point) {
    EC_POINT* pt = EC_POINT_new(p256_group());
    BIGNUM* x = BN_new();
    // About half of all X values have a point, so the search ends after a few steps. OpenSSL
    // reports an X without a matching Y by a return value other than 1; the parity bit 0 passed
    // here has no influence on that.
    for (uint32_t v = start;; ++v) {
        BN_set_word(x, v);
        const bool has = EC_POINT_set_compressed_coordinates(p256_group(), pt, x, 0, nullptr) == 1;
        if (has == want_point) break;
    }
    Bytes out = be32(x);
    BN_free(x);
    EC_POINT_free(pt);
    return out;
}

Bytes tagged(uint8_t tag, std::span<const uint8_t> rest) {
    // Tag and length are not checked against each other, which is what lets the tests build
    // malformed shares with it.
    Bytes b{tag};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

Bytes hybrid(const Share& s) {
    Bytes b(s.begin(), s.end());
    // The lowest bit of the last Y byte decides the tag: an even Y gives 06, an odd one 07.
    b[0] = static_cast<uint8_t>(0x06 | (s[64] & 1));  // the form OpenSSL itself would accept
    return b;
}

// w·M: the device share that makes the board's K the identity.
Bytes blind_only(const Bytes32& w) {
    BIGNUM* wb = bn(w);
    EC_POINT* p = EC_POINT_new(p256_group());
    // The null scalar leaves out the generator's part, so the result is w·M alone. The board
    // subtracts w·M from the device's share; here nothing is left, and any scalar times the
    // identity is the identity.
    EC_POINT_mul(p256_group(), p, nullptr, spake2_m(), wb, nullptr);
    Share s = encode_point(p);
    EC_POINT_free(p);
    BN_free(wb);
    return Bytes(s.begin(), s.end());
}

TEST(Spake2Refusals, EveryRefusedShareAndEveryMismatch) {
    const Fixture f;
    // Byte 0 of a share is the tag, bytes 1 to 32 are X and bytes 33 to 64 are Y.
    const Bytes x(f.device_share.begin() + 1, f.device_share.begin() + 33);
    const Bytes xy(f.device_share.begin() + 1, f.device_share.end());
    Bytes off_curve(f.device_share.begin(), f.device_share.end());
    // Only Y and p - Y fit a given X. Changing the lowest bit of Y gives neither of them, so the
    // pair no longer satisfies the curve equation.
    off_curve[64] ^= 1;
    const Bytes p = field_prime();
    // A small X with a point, written as X + p: OpenSSL would reduce it in the compact form.
    const Bytes small_x = find_x(1, true);
    BIGNUM* sum = bn(small_x);
    BIGNUM* pb = bn(p);
    // p lies about 2^224 below 2^256, so a small X plus p still fits in the 32 bytes that be32
    // writes.
    BN_add(sum, sum, pb);
    const Bytes x_plus_p = be32(sum);
    BN_free(sum);
    BN_free(pb);
    Bytes p_with_y(p);
    p_with_y.insert(p_with_y.end(), xy.begin() + 32, xy.end());

    // NoKeys means spake2_finish returns nothing. ConfirmationFails means the share is a valid
    // point and keys are computed, but they differ from the peer's.
    enum class Outcome { NoKeys, ConfirmationFails };
    struct Case {
        std::string name;
        Bytes share;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"empty", {}, Outcome::NoKeys},
        {"identity byte 00", {0x00}, Outcome::NoKeys},
        {"tag 01", tagged(0x01, x), Outcome::NoKeys},
        {"hybrid 06/07 of a valid point", hybrid(f.device_share), Outcome::NoKeys},
        {"hybrid with the wrong parity bit",
         [&] {
             Bytes h = hybrid(f.device_share);
             h[0] ^= 1;
             return h;
         }(),
         Outcome::NoKeys},
        {"tag 08", tagged(0x08, x), Outcome::NoKeys},
        {"tag ff", tagged(0xFF, xy), Outcome::NoKeys},
        {"64 bytes without tag", xy, Outcome::NoKeys},
        {"04 with 33 bytes", tagged(0x04, x), Outcome::NoKeys},
        {"04 with 66 bytes",
         [&] {
             Bytes b(f.device_share.begin(), f.device_share.end());
             b.push_back(0);
             return b;
         }(),
         Outcome::NoKeys},
        {"04 with 64 bytes", Bytes(f.device_share.begin(), f.device_share.end() - 1), Outcome::NoKeys},
        {"02 with 65 bytes", tagged(0x02, xy), Outcome::NoKeys},
        {"02 with 32 bytes", tagged(0x02, std::span<const uint8_t>(x).first(31)), Outcome::NoKeys},
        {"05 with 65 bytes", tagged(0x05, xy), Outcome::NoKeys},
        {"04 point off the curve", off_curve, Outcome::NoKeys},
        {"04 with X = p", tagged(0x04, p_with_y), Outcome::NoKeys},
        {"02 with an X that has no point", tagged(0x02, find_x(1, false)), Outcome::NoKeys},
        {"05 with an X that has no point", tagged(0x05, find_x(1, false)), Outcome::NoKeys},
        {"02 with X + p", tagged(0x02, x_plus_p), Outcome::NoKeys},
        {"05 with X + p", tagged(0x05, x_plus_p), Outcome::NoKeys},
        {"share making K the identity", blind_only(f.w), Outcome::NoKeys},
        {"the board's own share reflected", Bytes(f.board_share.begin(), f.board_share.end()),
         Outcome::ConfirmationFails},
        {"device with a wrong password",
         [&] {
             // The password differs from the fixture's in its last digit, 6 instead of 5. The
             // share is a valid point blinded with another w, so the board cannot tell before the
             // confirmation.
             Share s = si::start_with(Spake2Role::Device, f.x_device,
                                      si::password_scalar(Bytes{'8', '1', '3', '2', '0', '6'}))
                           .own_share();
             return Bytes(s.begin(), s.end());
         }(),
         Outcome::ConfirmationFails},
    };
    // The control: the same fixture with the right share pairs up.
    {
        // Without this control, a broken fixture would make every refusal below pass for the wrong
        // reason.
        auto bk = spake2_finish(si::start_with(Spake2Role::Board, f.x_board, f.w), f.device_share);
        auto dk = spake2_finish(si::start_with(Spake2Role::Device, f.x_device, f.w), f.board_share);
        ASSERT_TRUE(bk && dk);
        ASSERT_TRUE(confirmation_matches(*bk, dk->own_confirmation));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new state because finishing consumes it. The fixed scalar makes that
        // state the same every time, so the share is the one thing that varies.
        auto bk = spake2_finish(si::start_with(Spake2Role::Board, f.x_board, f.w), c.share);
        if (c.outcome == Outcome::NoKeys) {
            EXPECT_FALSE(bk.has_value());
            // Malformed shares have to be refused by decode_share itself. The share that cancels
            // the blinding is left out because it is a proper point and fails later, when K turns
            // out to be the identity. The exception goes by the case's name, so both strings must
            // change together.
            EXPECT_FALSE(si::decode_share(c.share).has_value() && c.name != "share making K the identity");
            continue;
        }
        ASSERT_TRUE(bk.has_value());
        // Neither the honest device's confirmation nor the board's own one echoed back passes.
        auto dk = spake2_finish(si::start_with(Spake2Role::Device, f.x_device, f.w), f.board_share);
        ASSERT_TRUE(dk.has_value());
        EXPECT_FALSE(confirmation_matches(*bk, dk->own_confirmation));
        EXPECT_FALSE(confirmation_matches(*bk, bk->own_confirmation));
    }

    // Wrong password on the board's side: both ends compute keys, neither confirmation passes.
    auto bk =
        spake2_finish(si::start_with(Spake2Role::Board, f.x_board, si::password_scalar(Bytes{'0'})), f.device_share);
    // The board's share is built from the same wrong password, so each end sees what it would
    // receive in a real mismatched run.
    auto dk = spake2_finish(si::start_with(Spake2Role::Device, f.x_device, f.w),
                            si::start_with(Spake2Role::Board, f.x_board, si::password_scalar(Bytes{'0'})).own_share());
    ASSERT_TRUE(bk && dk);
    EXPECT_FALSE(confirmation_matches(*bk, dk->own_confirmation));
    EXPECT_FALSE(confirmation_matches(*dk, bk->own_confirmation));
}

TEST(Spake2Refusals, ConfirmationMustBeExactly32EqualBytes) {
    const Fixture f;
    auto keys = spake2_finish(si::start_with(Spake2Role::Board, f.x_board, f.w), f.device_share);
    ASSERT_TRUE(keys.has_value());
    // The board compares what arrives with its peer_confirmation, so a copy of that field stands
    // for an honest device's message.
    const Bytes good(keys->peer_confirmation.begin(), keys->peer_confirmation.end());
    EXPECT_TRUE(confirmation_matches(*keys, good));
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(confirmation_matches(*keys, longer));                                    // 33 bytes
    EXPECT_FALSE(confirmation_matches(*keys, std::span<const uint8_t>(good).first(31)));  // 31 bytes
    EXPECT_FALSE(confirmation_matches(*keys, {}));
    for (size_t i = 0; i < good.size(); ++i) {
        // One flipped bit in each of the 32 positions in turn shows that no byte is left out of
        // the comparison.
        Bytes bad = good;
        bad[i] ^= 0x80;
        EXPECT_FALSE(confirmation_matches(*keys, bad)) << i;
    }
}

TEST(Spake2Decoding, AcceptedFormsGiveTheSamePoint) {
    const Fixture f;
    const Share& s = f.device_share;
    const Bytes x(s.begin() + 1, s.begin() + 33);
    // Decoding gives the 65-byte form with tag 04, so an uncompressed share comes back unchanged
    // and the compressed one grows to the same bytes.
    EXPECT_EQ(si::decode_share(s), s);
    EXPECT_EQ(si::decode_share(tagged(static_cast<uint8_t>(0x02 | (s[64] & 1)), x)), s);
    // The compact form stands for the smaller Y: the point or its negative.
    auto compact = si::decode_share(tagged(0x05, x));
    ASSERT_TRUE(compact.has_value());
    const Bytes y(compact->begin() + 33, compact->end());
    const Bytes p = field_prime();
    BIGNUM* yb = bn(y);
    BIGNUM* other = bn(p);
    // other becomes p - Y, the Y of the negative point. p is odd, so the two are never equal and
    // the strict comparison holds for the smaller one.
    BN_sub(other, other, yb);
    EXPECT_LT(BN_cmp(yb, other), 0);
    BN_free(yb);
    BN_free(other);
    // Tag and X must agree with the original share; only Y may be the other one of the pair.
    EXPECT_TRUE(std::equal(compact->begin(), compact->begin() + 33, s.begin()));
}

TEST(Spake2Helpers, HexAndTheFixedPoints) {
    // Upper and lower case may be mixed. Empty text is valid and gives no bytes, while an odd
    // number of digits or a character that is not a hex digit gives no value.
    EXPECT_EQ(si::hex_to_bytes("00aBcD"), (Bytes{0x00, 0xAB, 0xCD}));
    EXPECT_EQ(si::hex_to_bytes(""), Bytes{});
    EXPECT_FALSE(si::hex_to_bytes("abc").has_value());
    EXPECT_FALSE(si::hex_to_bytes("0g").has_value());
    EXPECT_EQ(to_vec(encode_point(spake2_m())).size(), 65u);
    // The two fixed points have to differ, or the shares of both roles would be blinded alike.
    EXPECT_NE(encode_point(spake2_m()), encode_point(spake2_n()));
    // HKDF-Expand's first block is HMAC(prk, info || 01).
    const Bytes32 prk = hex32("f768543b1c678b0d2545871bd140a8783fd86c3d1064d41be4e28cdc5623aa4e");
    Bytes msg(kInfoReconnection.begin(), kInfoReconnection.end());
    msg.push_back(1);
    EXPECT_EQ(hkdf_expand_32(prk, kInfoReconnection), hmac_sha256(prk, msg));
}

}  // namespace
}  // namespace vorlana
