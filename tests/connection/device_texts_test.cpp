// Names that devices send (a teacher's, a computer's, a board's, a file's) reach the board's log
// records. Whatever characters they hold, each stays inside its one record: line breaks and
// other control characters are written escaped, while the board keeps and shows the text as
// it came.

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "support/test_board.hpp"

namespace vorlana::test {
namespace {

// What a forger would put behind a line break: a record of its own.
constexpr std::string_view kForged = "info vorlana::net Yeni telefon eşleşti: Sahte";

TEST(DeviceTexts, CannotForgeALogRecord) {
    struct Case {
        const char* what;
        std::string raw;      // between "Ayşe" and the forged record
        std::string escaped;  // as the log writes it
    } cases[] = {
        {"line feed", "\n", "\\n"},
        {"carriage return", "\r", "\\u{d}"},
        {"line separator", "\xe2\x80\xa8", "\\u{2028}"},
        {"a lone escape", "\x1b", "\\u{1b}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestBoard board;
        const std::string text = "Ayşe" + c.raw + std::string(kForged);
        const std::string logged = "Ayşe" + c.escaped + std::string(kForged);

        // A computer asks for a short code under that name; the board keeps the name as sent.
        {
            auto computer = board.connect();
            ASSERT_TRUE(computer.request_short_code(text).ok());
            ASSERT_TRUE(eventually([&] { return board.short_code().has_value(); }));
            // The board shows the name without control characters, but a line separator stays.
            const std::string shown = board.short_code()->device_name;
            EXPECT_EQ(shown.find("\xe2\x80\xa8") != std::string::npos, c.raw == "\xe2\x80\xa8") << shown;
            EXPECT_TRUE(board.logs.wait_for("Kısa kodla eşleştirme isteği: " + log_text(shown) + " ("))
                << board.logs.text();
        }

        // A teacher pairs under it, offers a file by it and renames the board to it.
        auto device = board.connect();
        auto paired = device.pair(DeviceHello::qr(board.qr_code()), text);
        ASSERT_TRUE(paired.ok()) << paired.outcome;
        ASSERT_TRUE(board.wait_live(paired.session.session_id));
        const std::string shown_name =
            clean_teacher_name(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        EXPECT_EQ(board.session()->teacher_name, shown_name);
        EXPECT_TRUE(board.logs.wait_for(log_text(shown_name) + " bağlandı (")) << board.logs.text();

        const std::string file = text + ".pdf";
        ASSERT_TRUE(device.send(MessageKind::FileOffer, encode_file_offer(7, 10, file)));
        EXPECT_TRUE(board.logs.wait_for("Dosya geliyor: " + logged + ".pdf (10 B)")) << board.logs.text();
        ASSERT_TRUE(device.send(MessageKind::RenameBoard,
                                std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
        EXPECT_TRUE(board.logs.wait_for(" tahtanın adını değiştirdi: ")) << board.logs.text();
        ASSERT_TRUE(device.send(MessageKind::Bye));
        EXPECT_TRUE(board.logs.wait_for(" ayrıldı"));

        // Every record is one line, and none of them is the forged one.
        for (const auto& line : board.logs.lines()) {
            EXPECT_EQ(line.find(c.raw), std::string::npos) << line;
            EXPECT_NE(line.rfind(kForged, 0), 0u) << line;
        }
        EXPECT_FALSE(board.logs.contains(text));
    }
}

}  // namespace
}  // namespace vorlana::test
