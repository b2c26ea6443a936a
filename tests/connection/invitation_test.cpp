// The QR invitation: its URL, the segmentation against a brute-force minimum, the encoding
// (level, smallest version, failure), the redacted debug record, the QR code read back off the
// painted idle screen by zbarimg, and the address list in a private network namespace.

#include "connection/invitation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "app/board_state.hpp"
#include "common/text.hpp"
#include "connection/addresses.hpp"
#include "connection/hotspot_ssid.hpp"
#include "connection/qr_segments.hpp"
#include "screen/painter.hpp"
#include "screen/png.hpp"
#include "support/log_capture.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"

namespace vorlana {
namespace {

// Addition wraps modulo 256, so a step of 0xFF counts down by one: 0xF0 gives f0, ef, ee and so on
// to e1. A step of 0x11 from 0 gives 00, 11, 22 up to ff. Sixteen distinct bytes make a swapped or
// dropped byte visible in the hex of the URL.
std::array<uint8_t, 16> bytes16(uint8_t first, uint8_t step) {
    std::array<uint8_t, 16> a{};
    for (size_t i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(first + step * i);
    return a;
}

InvitationValues plain_values() {
    InvitationValues v;
    v.addresses = {"10.1.2.3", "192.168.1.20"};
    v.port = 47800;
    v.pairing_code = bytes16(0x00, 0x11);
    v.board_id = bytes16(0xF0, 0xFF);
    v.board_name = "Fen 9-B";
    return v;
}

TEST(InvitationUrlTest, ParametersAndTheirEncodings) {
    InvitationValues v = plain_values();
    EXPECT_EQ(invitation_url(v),
              "zundaro://eslestir?ip=10.1.2.3,192.168.1.20&port=47800&kod=00112233445566778899aabbccddeeff"
              "&id=f0efeeedecebeae9e8e7e6e5e4e3e2e1&ad=Fen%209-B");

    // The name mixes two-byte UTF-8 letters, a space, an underscore and a dot. Each byte of a
    // letter is escaped on its own, so İ becomes %C4%B0, while the underscore and the dot pass
    // unchanged.
    v.board_name = "İzmir Ağaç_Sınıfı.1";
    // An empty list still yields the "ip=" parameter, whereas wifi, sifre, dw and pin are absent
    // from the first URL, where neither a hotspot nor a PIN is set.
    v.addresses.clear();
    // The passphrase holds the characters that would break a query string: a raw & would end the
    // value early, and a raw + or % could be decoded as something else.
    v.hotspot = HotspotState::Active{"Vorlana-Izmir-Agac-Sinifi-1", "ab&c=d%e+f g"};
    v.pin_set = true;
    EXPECT_EQ(invitation_url(v),
              "zundaro://eslestir?ip=&port=47800&kod=00112233445566778899aabbccddeeff"
              "&id=f0efeeedecebeae9e8e7e6e5e4e3e2e1&ad=%C4%B0zmir%20A%C4%9Fa%C3%A7_S%C4%B1n%C4%B1f%C4%B1.1"
              "&wifi=Vorlana-Izmir-Agac-Sinifi-1&sifre=ab%26c%3Dd%25e%2Bf%20g&dw=1&pin=1");
    // The debug form leaves the two secrets empty and keeps everything else.
    EXPECT_EQ(
        redacted_invitation_url(v),
        "zundaro://eslestir?ip=&port=47800&kod=&id=f0efeeedecebeae9e8e7e6e5e4e3e2e1"
        "&ad=%C4%B0zmir%20A%C4%9Fa%C3%A7_S%C4%B1n%C4%B1f%C4%B1.1&wifi=Vorlana-Izmir-Agac-Sinifi-1&sifre=&dw=1&pin=1");
}

TEST(InvitationUrlTest, HotspotAddressesFirstInTheirOrder) {
    std::vector<std::string> a = {"10.1.2.3", "192.168.137.9", "192.168.13.7", "192.168.137.1", "9.9.9.9"};
    hotspot_first(a);
    EXPECT_EQ(a, (std::vector<std::string>{"192.168.137.9", "192.168.137.1", "10.1.2.3", "192.168.13.7", "9.9.9.9"}));
}

// Bits of a segmentation, worked out here from the standard's formulas.
size_t reference_bits(const std::vector<std::pair<QrMode, size_t>>& runs, int version) {
    // The width of the character count field changes after versions 9 and 26, so g picks one of
    // three columns. The rows are indexed by the value of QrMode, which must therefore run
    // numeric, alphanumeric, byte from 0.
    const int g = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    const int count_bits[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
    size_t bits = 0;
    for (const auto& [mode, n] : runs) {
        // Each segment pays a 4-bit mode indicator and its count field before any data. This fixed
        // cost is what makes switching modes for a short run a loss.
        bits += 4 + static_cast<size_t>(count_bits[static_cast<int>(mode)][g]);
        // Three digits take 10 bits, and a rest of one or two takes 4 or 7. Five digits cost 10 +
        // 7 = 17 bits, or 31 with the version 1 header of 4 + 10.
        if (mode == QrMode::Numeric) bits += 10 * (n / 3) + (n % 3 == 1 ? 4 : n % 3 == 2 ? 7 : 0);
        if (mode == QrMode::Alphanumeric) bits += 11 * (n / 2) + 6 * (n % 2);
        if (mode == QrMode::Byte) bits += 8 * n;
    }
    return bits;
}

// The fewest bits over every assignment of a mode to each character.
size_t brute_force_bits(const std::string& text, int version) {
    const std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    const size_t n = text.size();
    // There are 3^n assignments, 6561 for the longest random text of eight characters. The cost
    // triples with each further character, so this suits short strings only.
    size_t combos = 1;
    for (size_t i = 0; i < n; ++i) combos *= 3;
    size_t best = SIZE_MAX;
    for (size_t c = 0; c < combos; ++c) {
        std::vector<std::pair<QrMode, size_t>> runs;
        // The counter is read as a base-3 number whose lowest digit is the mode of the first
        // character, so counting from 0 to combos - 1 visits each assignment once.
        size_t code = c;
        bool ok = true;
        for (size_t i = 0; i < n && ok; ++i) {
            const auto mode = static_cast<QrMode>(code % 3);
            code /= 3;
            const char ch = text[i];
            if (mode == QrMode::Numeric) ok = ch >= '0' && ch <= '9';
            if (mode == QrMode::Alphanumeric) ok = alnum.find(ch) != std::string::npos;
            // Equal neighbours share one segment and one header. Splitting a run within one mode
            // is not tried, because at these lengths it would add a header and save nothing.
            if (!runs.empty() && runs.back().first == mode) {
                ++runs.back().second;
            } else {
                runs.emplace_back(mode, 1);
            }
        }
        // Byte mode accepts any character, so the all-byte assignment always survives and best
        // cannot stay at SIZE_MAX.
        if (ok) best = std::min(best, reference_bits(runs, version));
    }
    return best;
}

TEST(QrSegmentsTest, FewestBitsEqualsABruteForceMinimum) {
    // The mix covers digits, characters of the alphanumeric set and five that fit byte mode alone
    // (a, z, ?, & and =), so random strings keep forcing choices between modes.
    const std::string alphabet = "0123456789ABCZ:/.%-az?&=";
    std::mt19937 rng(12);  // fixed: the same strings every run
    for (int round = 0; round < 250; ++round) {
        const size_t len = 1 + rng() % 8;
        std::string text;
        for (size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
        // One version from each count-width group. The best split can differ between them, since
        // the headers differ in size.
        for (const int version : {1, 10, 27}) {
            const QrSegmentation seg = optimal_qr_segments(text, version);
            ASSERT_EQ(seg.bits, brute_force_bits(text, version)) << text << " v" << version;
            // The segments tile the text, each in a mode that can hold its characters.
            size_t at = 0;
            std::vector<std::pair<QrMode, size_t>> runs;
            for (const QrSegmentSpan& s : seg.segments) {
                // Each segment must begin where the one before ended, which rules out gaps and
                // overlaps. The check of the end position after the loop then rules out a lost
                // tail.
                ASSERT_EQ(s.start, at);
                ASSERT_GT(s.length, 0u);
                for (size_t i = s.start; i < s.start + s.length; ++i) {
                    const auto ch = static_cast<uint8_t>(text[i]);
                    const bool fits = s.mode == QrMode::Byte || (s.mode == QrMode::Numeric && ch >= '0' && ch <= '9') ||
                                      (s.mode == QrMode::Alphanumeric && qr_alphanumeric(ch));
                    ASSERT_TRUE(fits) << text;
                }
                runs.emplace_back(s.mode, s.length);
                at += s.length;
            }
            ASSERT_EQ(at, text.size());
            // The total above could be right while the returned segments are not the ones it was
            // computed for, so the cost is worked out again from the segments themselves.
            ASSERT_EQ(reference_bits(runs, version), seg.bits) << text;
        }
    }
    // A long digit run in the URL becomes its own numeric segment.
    const QrSegmentation url = optimal_qr_segments("zundaro://eslestir?kod=12345678901234567890&x=1", 1);
    // In version 1 the 20 digits cost 4 + 10 + 67 = 81 bits as numeric, and returning to bytes
    // adds a 12-bit header: 93 bits against 160 as bytes. The neighbours = and & are not digits,
    // so the run is exactly 20 long.
    EXPECT_TRUE(std::any_of(url.segments.begin(), url.segments.end(),
                            [](const QrSegmentSpan& s) { return s.mode == QrMode::Numeric && s.length == 20; }));
    EXPECT_TRUE(optimal_qr_segments("", 1).segments.empty());
}

TEST(QrSegmentsTest, SegmentsStayWithinTheirCountField) {
    // Byte segments of versions 1 to 9 count at most 255 characters.
    const std::string text(600, 'z');
    // 600 characters need three segments, as two hold at most 510. Each has a header of 4 + 8 = 12
    // bits, giving 36 + 4800 = 4836. That is far beyond the 688 data bits of version 5 at level M,
    // so the segmentation works without regard to capacity.
    const QrSegmentation seg = optimal_qr_segments(text, 5);
    for (const QrSegmentSpan& s : seg.segments) EXPECT_LE(s.length, 255u);
    EXPECT_EQ(seg.bits, 3 * 12 + 600 * 8);
}

// ECC level M data codewords of versions 1 to 40 (ISO/IEC 18004, table 7).
constexpr int kDataCodewordsM[40] = {16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
                                     415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
                                     1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};

// The error-correction level of the format bits beside the top-left finder: 00 is M.
int ecc_level_bits(const QrMatrix& m) {
    const auto at = [&](size_t x, size_t y) { return m.modules[y * m.width + x] != 0; };
    uint32_t bits = 0;
    for (int i = 0; i <= 5; ++i) bits |= uint32_t{at(8, static_cast<size_t>(i))} << i;
    bits |= uint32_t{at(8, 7)} << 6;
    bits |= uint32_t{at(8, 8)} << 7;
    bits |= uint32_t{at(7, 8)} << 8;
    for (int i = 9; i < 15; ++i) bits |= uint32_t{at(static_cast<size_t>(14 - i), 8)} << i;
    // The format bits are stored XORed with 0x5412, and the level sits in the top two of the 15.
    // For level M the stored pair is 10, the mask has 10 there too, and the result is 00.
    return static_cast<int>(((bits ^ 0x5412u) >> 13) & 3u);
}

TEST(QrEncodeTest, LevelMInTheSmallestVersion) {
    // Divided by 16, these sizes add 0, 2, 9, 25 and 56 addresses, so that the URL grows through
    // several versions.
    for (const size_t extra : {0u, 40u, 150u, 400u, 900u}) {
        InvitationValues v = plain_values();
        for (size_t i = 0; i < extra / 16; ++i) v.addresses.push_back("10.20." + std::to_string(i) + ".200");
        const std::string url = invitation_url(v);
        auto qr = encode_invitation_qr(url);
        ASSERT_TRUE(qr) << qr.error().chain();
        ASSERT_EQ(qr->modules.size(), qr->width * qr->width);
        EXPECT_EQ(ecc_level_bits(*qr), 0) << url.size();
        int expected = 0;
        for (int version = 1; version <= 40 && expected == 0; ++version) {
            // The segmentation is redone for each version because wider count fields change the
            // bit total. Rounding up to whole codewords charges a partly filled last byte in full.
            // If nothing fits, expected stays 0 and the width check below fails.
            const size_t bits = optimal_qr_segments(url, version).bits;
            if ((bits + 7) / 8 <= static_cast<size_t>(kDataCodewordsM[version - 1])) expected = version;
        }
        // Version 1 is 21 modules wide and each further version adds 4.
        EXPECT_EQ(qr->width, static_cast<uint64_t>(17 + 4 * expected)) << url.size();
    }
}

struct Board {
    test::TempDir dir;
    BoardState state;
    PairingPanelInfo panel;
    // Sets the pairing code, the board id and the passphrase that the invitation takes from the
    // state. A test fills in the panel, and the PIN file does not exist until a test writes it.
    Board() {
        state.qr_code.set(bytes16(0x00, 0x11));
        auto store = state.pairing_store.lock();
        store->board_id = bytes16(0xF0, 0xFF);
        store->wifi_passphrase = "k7mnpqrstuvwxyz2";
    }
    std::filesystem::path pin() const { return dir / "pin.txt"; }
};

TEST(BuildPairingQrTest, TooLongForAnyVersionLogsAndLeavesNoCode) {
    test::LogCapture logs("debug");
    Board b;
    // Splitting i at 250 keeps both octets in range. The list alone comes to over 4500 characters,
    // while version 40 holds 2334 data codewords at level M.
    for (int i = 0; i < 400; ++i)
        b.panel.addresses.push_back("10.77." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    // A leftover code from an earlier build. A failed build must clear it, or the screen would go
    // on showing an outdated invitation.
    b.panel.qr_modules = {1, 0, 0, 1};
    b.panel.qr_width = 2;
    build_pairing_qr(b.state, b.panel, b.pin());
    EXPECT_TRUE(b.panel.qr_modules.empty());
    EXPECT_EQ(b.panel.qr_width, 0u);
    EXPECT_EQ(logs.count("error vorlana QR kodu oluşturulamadı: "), 1u) << logs.text();
}

TEST(BuildPairingQrTest, DebugRecordHoldsNoSecretAndPinIsReadAfresh) {
    test::LogCapture logs("debug");
    Board b;
    b.panel.board_name = "Fen 9-B";
    b.panel.addresses = {"10.1.2.3", "192.168.137.1"};
    // Only the fact that the hotspot is active counts here. The expected record shows a network
    // name derived from the board name, and neither of these two texts.
    b.panel.hotspot_state.value = HotspotState::Active{"ignored", "ignored"};
    test::write_file(b.pin(), "1234\n");
    build_pairing_qr(b.state, b.panel, b.pin());
    EXPECT_TRUE(b.panel.pin_set);
    EXPECT_GT(b.panel.qr_width, 0u);
    const std::string text = logs.text();
    EXPECT_NE(
        text.find("debug vorlana Eşleştirme QR içeriği: zundaro://eslestir?ip=192.168.137.1,10.1.2.3&port=47800"
                  "&kod=&id=f0efeeedecebeae9e8e7e6e5e4e3e2e1&ad=Fen%209-B&wifi=Vorlana-Fen-9-B&sifre=&dw=1&pin=1"),
        std::string::npos)
        << text;
    // The whole captured log is searched, not just the record above, so a secret written by any
    // other message would fail as well. The pairing code is looked for in the hex form used by the
    // URL.
    EXPECT_EQ(text.find("00112233445566778899aabbccddeeff"), std::string::npos);
    EXPECT_EQ(text.find("k7mnpqrstuvwxyz2"), std::string::npos);
    EXPECT_EQ(text.find("1234"), std::string::npos);

    // The same panel is used again, so pin_set is still true from the first build and has to be
    // reset from the file's absence.
    std::filesystem::remove(b.pin());
    build_pairing_qr(b.state, b.panel, b.pin());
    EXPECT_FALSE(b.panel.pin_set);

    // Without a pairing code there is nothing to invite with.
    b.state.qr_code.set(std::nullopt);
    build_pairing_qr(b.state, b.panel, b.pin());
    EXPECT_EQ(b.panel.qr_width, 0u);
    EXPECT_TRUE(b.panel.qr_modules.empty());
}

// Loaded on first use and shared by later calls. A failed load aborts after reporting its reason,
// since there is no value that the reference could point to.
const UiFonts& fonts() {
    static const UiFonts f = [] {
        auto r = load_ui_fonts();
        if (!r) {
            ADD_FAILURE() << r.error().chain();
            std::abort();
        }
        return std::move(*r);
    }();
    return f;
}

// The idle screen as the board shows it, read by a real QR reader, gives back exactly the URL.
TEST(InvitationScreenTest, ZbarimgReadsTheUrlOffTheIdleScreen) {
    struct Case {
        const char* what;
        std::string name;
        bool pin, hotspot;
        uint32_t w, h;
        float s;
    };
    const Case cases[] = {
        {"plain", "Fen Lisesi 9-B", false, false, 1280, 800, 1.0f},
        {"pin", "Fen Lisesi 9-B", true, false, 1920, 1080, 1.0f},
        {"hotspot", "Fen Lisesi 9-B", false, true, 1280, 800, 1.0f},
        {"turkish and reserved", "Öğretmenler Odası & Kütüphane #2 ?a=b/ç%İ+ı", true, true, 2560, 1440, 1.5f},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case, with its own directory, so a PIN file written for one case
        // cannot leak into the next.
        Board b;
        b.panel.board_name = c.name;
        b.panel.addresses = {"10.1.2.3", "172.16.0.9", "192.168.137.1"};
        if (c.hotspot) b.panel.hotspot_state.value = HotspotState::Active{"x", "y"};
        if (c.pin) test::write_file(b.pin(), "4321");
        build_pairing_qr(b.state, b.panel, b.pin());
        ASSERT_GT(b.panel.qr_width, 0u);

        // The expected URL is rebuilt from the inputs, because the logged form has its secrets
        // blanked. With a hotspot the addresses are reordered and the network name comes from the
        // board name, not from the "x" and "y" given to the panel.
        InvitationValues v;
        v.addresses = b.panel.addresses;
        if (c.hotspot) {
            hotspot_first(v.addresses);
            v.hotspot = HotspotState::Active{hotspot_ssid(c.name), "k7mnpqrstuvwxyz2"};
        }
        v.port = 47800;
        v.pairing_code = bytes16(0x00, 0x11);
        v.board_id = bytes16(0xF0, 0xFF);
        v.board_name = c.name;
        v.pin_set = c.pin;
        const std::string url = invitation_url(v);

        ScreenInput in;
        in.width = c.w;
        in.height = c.h;
        in.scale = c.s;
        in.pairing = b.panel;
        const ScreenLayout l = draw_screen(in, fonts());
        auto png = encode_composited_png(l.canvas, pack_rgb(0, 0, 0));
        ASSERT_TRUE(png);
        const std::string file = dir / (std::string(c.what) + ".png");
        test::write_file(file, std::string(png->begin(), png->end()));
        // All symbologies are switched off and QR alone is switched on, so nothing else on the
        // screen can be taken for a barcode. With --raw the output is the bare content and a
        // newline.
        const test::ProcessResult r =
            test::run_process({"/usr/bin/zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, url + "\n");
    }
}

// Loopback, link-local, one address on two interfaces and the hotspot subnet, as the board's
// interfaces list them in a namespace of their own.
TEST(InvitationAddressesTest, OwnAddressesInAPrivateNamespace) {
    auto out = test::run_in_private_netns([] {
        const std::vector<std::vector<std::string>> setup = {
            {"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
            {"addr", "add", "169.254.10.20/16", "dev", "v0"},
            {"addr", "add", "10.1.2.3/24", "dev", "v0"},
            {"addr", "add", "10.1.2.3/24", "dev", "v1"},
            {"addr", "add", "192.168.137.1/24", "dev", "v1"},
            {"-6", "addr", "add", "fd00::5/64", "dev", "v0"},
        };
        // No command brings v0 or v1 up, so the expected list includes addresses of interfaces
        // that are down. A failing command returns its error as the result, which the comparison
        // at the end then prints.
        for (const auto& args : setup) {
            std::vector<std::string> argv = {"/usr/sbin/ip"};
            argv.insert(argv.end(), args.begin(), args.end());
            const test::ProcessResult r = test::run_process(argv);
            if (r.exit_code != 0) return "ip failed: " + r.err;
        }
        std::vector<std::string> a = local_ipv4_addresses();
        std::string text;
        for (const auto& x : a) text += x + ";";
        hotspot_first(a);
        text += "|";
        for (const auto& x : a) text += x + ";";
        return text;
    });
    ASSERT_TRUE(out.has_value());
    // The part before the bar is the order of the listing, the part after it the order with the
    // hotspot first. The address present on both interfaces appears once, and the link-local and
    // IPv6 ones are left out.
    EXPECT_EQ(*out, "10.1.2.3;192.168.137.1;|192.168.137.1;10.1.2.3;");
}

}  // namespace
}  // namespace vorlana
