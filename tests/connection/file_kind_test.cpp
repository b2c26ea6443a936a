// File kinds by extension: the kinds table, case, the last dot, names without an extension.

#include <gtest/gtest.h>

#include <string>

#include "connection/incoming_files.hpp"

namespace vorlana {
namespace {

// Each name pins one rule of the lookup. Mixed case still matches, the extension must match as a
// whole, so a.pd and a.pdff are Other, and only the last dot counts. In klasör.pdf/x the text
// after that dot is pdf/x, which belongs to no kind.
TEST(FileKindTest, KindsByExtension) {
    const std::pair<const char*, FileKind> cases[] = {
        {"ders.pptx", FileKind::Presentation}, {"a.key", FileKind::Presentation}, {"a.ppsx", FileKind::Presentation},
        {"rapor.final.PDF", FileKind::Pdf},    {"mektup.rtf", FileKind::Word},    {"not.DOCM", FileKind::Word},
        {"tablo.csv", FileKind::Spreadsheet},  {"a.ods", FileKind::Spreadsheet},  {"Resim.JPG", FileKind::Image},
        {"a.heif", FileKind::Image},           {"a.tiff", FileKind::Image},       {"film.3gp", FileKind::Video},
        {"film.WebM", FileKind::Video},        {"sarki.opus", FileKind::Audio},   {"a.flac", FileKind::Audio},
        {"arsiv.tar.gz", FileKind::Archive},   {"a.7z", FileKind::Archive},       {"a.json", FileKind::Text},
        {"README.md", FileKind::Text},         {".bashrc", FileKind::Other},      {".pdf", FileKind::Other},
        {"README", FileKind::Other},           {"notlar.", FileKind::Other},      {"", FileKind::Other},
        {"a.pdff", FileKind::Other},           {"a.pd", FileKind::Other},         {"setup.exe", FileKind::Other},
        {"a.şema", FileKind::Other},           {"klasör.pdf/x", FileKind::Other},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(file_kind(name), kind) << name;
}

// The extension comes back in the case it was written, PDF for x.PDF, so the case folding that
// makes Resim.JPG an image belongs to file_kind and not to this function. In ".." the last dot is
// also the last character, so nothing follows it.
TEST(FileKindTest, ExtensionIsAfterTheLastDotThatIsNeitherFirstNorLast) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.tar.gz", "gz"}, {".bashrc", ""}, {"..", ""}, {"a.", ""}, {"a..b", "b"}, {"x.PDF", "PDF"}, {"noext", ""},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(file_extension(name), ext) << name;
}

}  // namespace
}  // namespace vorlana
