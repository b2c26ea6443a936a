// Snapshots: the composition against values worked out by hand (placement, rotations, nearest
// sampling, chroma index, colour conversion, ink), the PNG read back by libpng, the files in
// the Documents folder, and the message a connected device receives.

#include "screen/snapshot.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <filesystem>

#include "connection/frames.hpp"
#include "support/env.hpp"
#include "support/process.hpp"
#include "support/test_board.hpp"

namespace vorlana {
namespace {

namespace fs = std::filesystem;
using Rgb = std::array<uint8_t, 3>;

// A frame whose luma is given texel by texel, neutral chroma.
DecodedFrame grey_frame(uint32_t w, uint32_t h, std::vector<uint8_t> luma) {
    // Expects w × h luma values, row by row. The chroma planes round up, so odd sizes still get an
    // entry for the last column and row.
    DecodedFrame f;
    f.width = w;
    f.height = h;
    f.y = std::move(luma);
    const size_t chroma = size_t{(w + 1) / 2} * ((h + 1) / 2);
    f.u.assign(chroma, 128);
    f.v.assign(chroma, 128);
    return f;
}

// Rows are packed at three bytes per pixel without padding; the position is not checked against
// the buffer.
Rgb pixel(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t x, uint32_t y) {
    const size_t i = (size_t{y} * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Luma 100 shows as 98 and 200 as 214 (limited range); 16 is black and 235 white.
constexpr uint8_t L0 = 16, L1 = 100, L2 = 200, L3 = 235;
// Worked out as 1.164 × (luma - 16): 84 gives 97.8, 184 gives 214.2 and 219 gives 254.9, each then
// rounded.
constexpr uint8_t G0 = 0, G1 = 98, G2 = 214, G3 = 255;

TEST(SnapshotComposition, EachRotationSamplesTheTexelTheScreenShows) {
    // Texels: (0,0) L0, (1,0) L1, (0,1) L2, (1,1) L3; the window pixel (0,0) of a 2 × 2 picture.
    const std::vector<std::pair<uint8_t, uint8_t>> cases = {{0, G0}, {1, G2}, {2, G3}, {3, G1}, {5, G2}, {6, G3}};
    // Rotations 5 and 6 must match 1 and 2, so the value counts modulo 4.
    for (auto [rotation, grey] : cases) {
        // The cast makes the trace print a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(int(rotation));
        SnapshotRequest r;
        r.width = 2;
        r.height = 2;
        r.frame = grey_frame(2, 2, {L0, L1, L2, L3});
        r.video_size = {2, 2};
        r.rotation = rotation;
        EXPECT_EQ(pixel(compose_snapshot(r), 2, 0, 0), (Rgb{grey, grey, grey}));
    }
}

TEST(SnapshotComposition, LetterboxBarsKeepTheBackgroundAndThePictureStartsAtItsOrigin) {
    SnapshotRequest r;
    r.width = 1920;
    r.height = 1080;
    // Only the first and last texels differ from the rest, so the corner checks below notice a
    // shift or a flip. Each texel covers 360 × 360 window pixels.
    r.frame = grey_frame(4, 3, {L1, L2, L2, L2, L2, L2, L2, L2, L2, L2, L2, L3});
    r.video_origin = {240, 0};
    r.video_size = {1440, 1080};
    r.background = {0, 0, 0};
    const auto rgb = compose_snapshot(r);
    // The picture fills columns 240 to 1679, so these four checks sit on the two sides of each
    // vertical edge.
    EXPECT_EQ(pixel(rgb, 1920, 239, 500), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(rgb, 1920, 240, 0), (Rgb{G1, G1, G1}));      // the top-left texel
    EXPECT_EQ(pixel(rgb, 1920, 1679, 1079), (Rgb{G3, G3, G3}));  // the bottom-right one
    EXPECT_EQ(pixel(rgb, 1920, 1680, 500), (Rgb{0, 0, 0}));

    // Without a frame the background must also fill the video rectangle, which still contains the
    // centre pixel checked here.
    r.frame.reset();
    r.background = {255, 255, 255};
    EXPECT_EQ(pixel(compose_snapshot(r), 1920, 960, 540), (Rgb{255, 255, 255}));
}

TEST(SnapshotComposition, ChromaComesFromTheHalfSizePlaneOfAnOddWidthFrame) {
    // A 3 × 3 frame has a 2 × 2 chroma plane; only its entry 2 (row 1, column 0) is coloured.
    DecodedFrame f = grey_frame(3, 3, std::vector<uint8_t>(9, 60));
    // Index 2 is row 1, column 0 only if the row length is rounded up to 2. With a length of 1,
    // pixel (0, 2) would read entry 1 and come out grey.
    f.u = {128, 128, 200, 128};
    f.v = {128, 128, 60, 128};
    SnapshotRequest r;
    r.width = 3;
    r.height = 3;
    r.frame = f;
    r.video_size = {3, 3};
    const auto rgb = compose_snapshot(r);
    // For the coloured entry c = 1.164 × 44 = 51.2, with chroma offsets +72 and -68. Red falls
    // below 0 and clamps, green is 51.2 - 28.2 + 55.3 = 78.3, and blue is 51.2 + 145.2 = 196.4.
    const Rgb grey{51, 51, 51}, coloured{0, 78, 196};
    // Pixel coordinates are halved to find the chroma entry: columns 0 and 1 share entry column 0,
    // while column 2 or row 1 leads to a neutral entry.
    EXPECT_EQ(pixel(rgb, 3, 0, 2), coloured);
    EXPECT_EQ(pixel(rgb, 3, 1, 2), coloured);
    EXPECT_EQ(pixel(rgb, 3, 2, 2), grey);
    EXPECT_EQ(pixel(rgb, 3, 0, 1), grey);
    EXPECT_EQ(pixel(rgb, 3, 2, 1), grey);
}

TEST(SnapshotComposition, InkBlendsByItsAlpha) {
    DecodedFrame f = grey_frame(1, 1, {81});
    f.u = {90};
    f.v = {240};  // shows as (254, 0, 0)
    SnapshotRequest r;
    r.width = 3;
    r.height = 1;
    r.frame = f;
    // The single texel is stretched over three pixels, so they differ only in the ink above them.
    r.video_size = {3, 1};
    // The first pixel is blue with alpha 0; it must leave the picture untouched whatever its
    // colour bytes say.
    r.ink = {0, 0, 255, 0, /**/ 0, 0, 255, 255, /**/ 0, 0, 255, 128};
    const auto rgb = compose_snapshot(r);
    EXPECT_EQ(pixel(rgb, 3, 0, 0), (Rgb{254, 0, 0}));
    EXPECT_EQ(pixel(rgb, 3, 1, 0), (Rgb{0, 0, 255}));
    // 128/255 of blue over red: round(254 × 127/255) = 127, round(255 × 128/255) = 128.
    EXPECT_EQ(pixel(rgb, 3, 2, 0), (Rgb{127, 0, 128}));
}

// The RGB bytes and colour type of a PNG, read with libpng.
std::pair<std::vector<uint8_t>, int> read_png(const std::vector<uint8_t>& bytes, uint32_t& w, uint32_t& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // A failed read leaves w and h as the caller set them and returns no bytes with colour type 0,
    // which cannot pass for the expected 2.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
    // Taken from the raw bytes because the RGB format requested below makes libpng convert other
    // types, which would hide the stored one. The offset is 8 signature bytes, 8 of chunk length
    // and type, 8 of width and height, and 1 of bit depth.
    const int colour_type = bytes.size() > 25 ? bytes[25] : -1;  // IHDR's colour type byte
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    w = image.width;
    h = image.height;
    return {out, colour_type};
}

// Points the folder lookup into a temporary home, so that no test depends on the real user's
// settings. home must be declared before home_env, which reads its path during construction.
class SnapshotFiles : public ::testing::Test {
protected:
    test::TempDir home;
    test::ScopedEnv home_env{"HOME", home.path().c_str()};
    test::ScopedEnv config_env{"XDG_CONFIG_HOME", nullptr};
    // Where files are expected when the home has no Documents entry.
    fs::path folder() const { return fs::path(home.path()) / "Lumitra"; }
};

TEST_F(SnapshotFiles, TheProfileStandsInForDocumentsAndASecondSnapshotOfTheSameSecondGetsANumber) {
    const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5}, c = {6};
    auto first = save_snapshot_file("Tahta_2026-03-09_14-05-31.png", a);
    auto second = save_snapshot_file("Tahta_2026-03-09_14-05-31.png", b);
    auto third = save_snapshot_file("Tahta_2026-03-09_14-05-31.png", c);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(*first, folder() / "Tahta_2026-03-09_14-05-31.png");
    EXPECT_EQ(*second, folder() / "Tahta_2026-03-09_14-05-31 (2).png");
    EXPECT_EQ(*third, folder() / "Tahta_2026-03-09_14-05-31 (3).png");
    // Reading the first file again after all three saves shows that a later one did not overwrite
    // it.
    EXPECT_EQ(test::read_file(first->string()), "\x01\x02\x03");
    EXPECT_EQ(test::read_file(second->string()), "\x04\x05");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 3);
}

TEST_F(SnapshotFiles, DocumentsIsUsedWhenTheUserHasOne) {
    fs::create_directories(fs::path(home.path()) / ".config");
    fs::create_directories(fs::path(home.path()) / "Belgeler");
    // The entry holds a literal $HOME, which the lookup has to expand. The Lumitra folder below it
    // is not created here, so saving must do that.
    test::write_file(home / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n");
    auto path = save_snapshot_file("Tahta_x.png", std::vector<uint8_t>{7});
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fs::path(home.path()) / "Belgeler" / "Lumitra" / "Tahta_x.png");
}

TEST_F(SnapshotFiles, FailuresNameThePathAndKeepTheSystemsText) {
    // A plain file in the folder's place makes creating the folder fail.
    test::write_file(folder().string(), "not a folder");
    auto blocked = save_snapshot_file("Tahta_x.png", std::vector<uint8_t>{1});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), folder().string() + " oluşturulamadı");
    EXPECT_EQ(blocked.error().causes().size(), 1u);

    // A folder nobody can create files in, not even root.
    fs::remove(folder());
    // /proc/self is an existing directory, so the folder step passes and the failure moves on to
    // writing; the message therefore names the file instead of the folder.
    fs::create_directory_symlink("/proc/self", folder());
    auto unwritable = save_snapshot_file("Tahta_x.png", std::vector<uint8_t>{1});
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message(), (folder() / "Tahta_x.png").string() + " yazılamadı");

    // Overrides the fixture's HOME. With no folder to name, the message carries no path.
    test::ScopedEnv no_home("HOME", nullptr);
    auto nowhere = save_snapshot_file("Tahta_x.png", std::vector<uint8_t>{1});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message(), "Belgeler klasörü bulunamadı");
}

TEST(SnapshotFileName, LocalDateAndTime) {
    test::ScopedEnv tz("TZ", "Europe/Istanbul");
    // Makes the C library take up the changed TZ before the local time is worked out.
    tzset();
    // 2026-03-09 11:05:31 UTC is 14:05:31 in Istanbul.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1773054331));
    EXPECT_EQ(snapshot_file_name(when), "Tahta_2026-03-09_14-05-31.png");
}

// The same request is saved twice, before and after a device pairs, so only the connection can
// account for the different notices.
TEST_F(SnapshotFiles, ADeviceReceivesExactlyTheSavedFileAndWithoutOneTheNoticeSaysSaved) {
    test::TestBoard board;
    SnapshotRequest request;
    request.width = 64;
    request.height = 48;
    request.background = {255, 255, 255};
    request.ink.assign(size_t{64} * 48 * 4, 0);
    request.ink[3] = 255;  // one black ink pixel

    auto alone = save_snapshot(request, *board.state);
    ASSERT_TRUE(alone) << alone.error().report();
    // rfind with position 0 matches only at the start. The notice gives the bare file name, while
    // the log line has the full path.
    EXPECT_EQ(alone->rfind("Kaydedildi: Tahta_", 0), 0u) << *alone;
    EXPECT_TRUE(board.logs.contains("info vorlana Kaydedildi: " + folder().string()));

    auto device = test::TeacherDevice::connect(board.port());
    auto paired = device.pair(test::DeviceHello::qr(board.qr_code()));
    ASSERT_TRUE(paired.ok()) << paired.outcome.error;
    auto sent = save_snapshot(request, *board.state);
    ASSERT_TRUE(sent) << sent.error().report();
    ASSERT_EQ(sent->rfind("Kaydedildi ve öğretmene gönderildi: Tahta_", 0), 0u) << *sent;
    // The name comes from the notice because it depends on the clock, and it gains a number if
    // both saves fall in the same second.
    const std::string name = sent->substr(std::string("Kaydedildi ve öğretmene gönderildi: ").size());

    auto message = device.receive_kind(MessageKind::Snapshot);
    ASSERT_TRUE(message) << message.error().text();
    const auto& p = message->payload;
    // The payload is a byte 1, the name's length in two bytes with the low one first, the name,
    // and then the PNG up to the end. Stopping here on a short payload keeps the iterators below
    // within it.
    ASSERT_GE(p.size(), 3 + name.size());
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1] | (p[2] << 8), int(name.size()));
    // 29 characters, or 0x1D, is the name without a number. With " (2)" it has 33 and this literal
    // check does not apply.
    if (name.size() == 29) {
        EXPECT_EQ((std::vector<uint8_t>{p[0], p[1], p[2]}), (std::vector<uint8_t>{1, 0x1D, 0}));
    }
    EXPECT_EQ(std::string(p.begin() + 3, p.begin() + 3 + static_cast<long>(name.size())), name);
    const std::vector<uint8_t> png(p.begin() + 3 + static_cast<long>(name.size()), p.end());
    const std::string saved = test::read_file((folder() / name).string());
    EXPECT_EQ(std::string(png.begin(), png.end()), saved);

    uint32_t w = 0, h = 0;
    auto [rgb, colour_type] = read_png(png, w, h);
    // Type 2 is RGB without alpha.
    EXPECT_EQ(colour_type, 2);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    // PNG is lossless, so the decoded pixels must equal the composition exactly.
    EXPECT_EQ(rgb, compose_snapshot(request));
    EXPECT_EQ(pixel(rgb, 64, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(rgb, 64, 1, 0), (Rgb{255, 255, 255}));
}

TEST(SnapshotMessage, AnImageTooLargeForOneFrameIsNotSent) {
    const std::string name = "Tahta_2026-03-09_14-05-31.png";
    // The three header bytes and the name share the limit with the image; with this 29-character
    // name, 32 bytes are lost to them.
    const size_t fits = kMaxEncryptedPayload - 3 - name.size();
    EXPECT_TRUE(snapshot_message(name, std::vector<uint8_t>(fits)));
    EXPECT_FALSE(snapshot_message(name, std::vector<uint8_t>(fits + 1)));
}

TEST_F(SnapshotFiles, ASendThatFailsIsNotReportedAsSent) {
    test::TestBoard board;
    auto device = test::TeacherDevice::connect(board.port());
    ASSERT_TRUE(device.pair(test::DeviceHello::qr(board.qr_code())).ok());
    {
        // The link is there but its stream is gone, as after an earlier failed write.
        auto link = board.state->teacher_link.lock();
        // Without a link the save would take the path for no device and the test would prove
        // nothing. The block ends before save_snapshot runs, so the lock is not held during it.
        ASSERT_TRUE(link->has_value());
        (*link)->socket->shutdown_both();
    }
    SnapshotRequest request;
    request.width = 8;
    request.height = 8;
    auto result = save_snapshot(request, *board.state);
    // A failed send is not a failed save: the result still succeeds, and only the notice drops the
    // part about the teacher.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rfind("Kaydedildi: ", 0), 0u) << *result;
}

}  // namespace
}  // namespace vorlana
