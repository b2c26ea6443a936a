/*
 * Opens an OpenH264 shared library at run time, optionally after matching its SHA-256 against a
 * list, and wraps a decoder from it as a VideoDecoder. load_openh264 resolves the exports,
 * wrap_openh264_decoder creates and configures the native object, and OpenH264Decoder calls that
 * object through a copied method table. AnnexBUnits cuts the input into start-code units that are
 * fed one by one, and the planes that come back are copied into DecodedFrame objects. The function
 * addresses hold only while the library is loaded, so its handle travels with the decoder and is
 * closed after the native object is gone.
 */
#include "media/openh264.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "media/sha256.hpp"

namespace vorlana {
namespace {

// load_openh264_verified compares the digest text alone, so the spelling here must equal what
// sha256_hex returns; the file name plays no part in the check.
constexpr PublishedDigest kPublishedDigests[] = {
    {"812960ff94a03112c33581f2aac55c0d7146c27a03c5c9d7a9443afb45b06a22", "libopenh264-2.4.0-android-arm.7.so"},
    {"803565c887e872f97fd6f0506f88656fa7a14ef493276f112cac4161d15c2a6a", "libopenh264-2.4.0-android-arm64.7.so"},
    {"ff5781ff7bbd4b334332bbabe7a2e944ea5af99e7ab6237b751c8bf574de8df2", "libopenh264-2.4.0-android-x64.7.so"},
    {"045c4b4b85a5419e2775a747a7d5fe46285e498a2f4633e64cb5fb950a9c1cd0", "libopenh264-2.4.0-android-x86.7.so"},
    {"43b42f16f914f4e0b300981cd86f60887b5d4b61ac0c65878fd05bbf99908b42", "libopenh264-2.4.0-ios.a"},
    {"83d9b4966f843fe822b4ba5c0c212333207b691062cd53b47cc2c062875bfc66", "libopenh264-2.4.0-linux32.7.so"},
    {"d66b0381e7158c6a61f7ba90e074f25d15ed6516231300e5319c8ad6afbf9f3b", "libopenh264-2.4.0-linux64.7.so"},
    {"703411660806274cc22908f3f0b18af8d018d63f77ca4925a41d7bdb44be71de", "libopenh264-2.4.0-linux-arm.7.so"},
    {"3f15e8c9aeb0d1205952f2ba3e813b927fc50bd77f61e4e13475edd747f1b916", "libopenh264-2.4.0-linux-arm64.7.so"},
    {"e7da95f9b10712548d13a1eaf1fe2ea89b42f754a75c7a069ca28f777864214e", "libopenh264-2.4.0-mac-arm64.dylib"},
    {"f6f405c1329f5cc9f3c18cd452e037f92fc8268fe10e9b2a2992cca486db1f92", "libopenh264-2.4.0-mac-x64.dylib"},
    {"0fbad42823290ba285f79cc79f9b435627aa3733943f246bdf571edf607a2183", "openh264-2.4.0-win32.dll"},
    {"fb18f5e4b912c9066b55b09fa558c5f5b0c3fb88e5add931ac3aac263d1a3ca0", "openh264-2.4.0-win64.dll"},
};

// Reported with native code 0, both when creation yields no object and when a table slot is null.
constexpr std::string_view kVtableMissing = "VTable missing function.";
constexpr std::string_view kOutstandingFrames =
    "Buffer status invalid, we have outstanding frames but failed to flush them.";

// The decoder object is called through its method table, laid out as the library's C API
// publishes it: the object's first word points at ten function pointers that take the
// object as their first argument.
constexpr size_t kMethodCount = 10;
// Positions in the method table, not a running count. The numbers left out are slots this code
// does not call, though complete() still demands that they are filled.
enum Method : size_t {
    kInitialize = 0,
    kUninitialize = 1,
    kDecodeFrameNoDelay = 3,
    kFlushFrame = 5,
    kSetOption = 8,
    kGetOption = 9,
};

using CreateDecoderFn = long (*)(ISVCDecoder**);
using DestroyDecoderFn = void (*)(ISVCDecoder*);
using InitializeFn = long (*)(ISVCDecoder*, const SDecodingParam*);
using UninitializeFn = long (*)(ISVCDecoder*);
using DecodeNoDelayFn = DECODING_STATE (*)(ISVCDecoder*, const unsigned char*, int, unsigned char**, SBufferInfo*);
using FlushFrameFn = DECODING_STATE (*)(ISVCDecoder*, unsigned char**, SBufferInfo*);
using OptionFn = long (*)(ISVCDecoder*, DECODER_OPTION, void*);

// Copies the bits of one pointer into another pointer type, because static_cast cannot turn a
// void* into a function pointer. Only the size is checked, so the caller must name the right
// signature.
template <class Fn, class From>
Fn cast_fn(From from) {
    static_assert(sizeof(Fn) == sizeof(From));
    Fn fn;
    std::memcpy(&fn, &from, sizeof fn);
    return fn;
}

// A copy of the object's method pointers, taken once after creation. The addresses are usable only
// as long as the library stays loaded.
struct MethodTable {
    void* slots[kMethodCount] = {};

    static MethodTable of(ISVCDecoder* decoder) {
        MethodTable t;
        void* const* vtable = nullptr;
        // Reads the table's address out of the object's first word; the next copy takes the slots.
        // With a null address the slots stay null and complete() reports false.
        std::memcpy(&vtable, static_cast<const void*>(decoder), sizeof vtable);
        if (vtable) std::memcpy(t.slots, vtable, sizeof t.slots);
        return t;
    }
    // Has to be true before get() is used, since a slot is called without a further null test.
    bool complete() const {
        for (void* s : slots) {
            if (!s) return false;
        }
        return true;
    }
    template <class Fn>
    Fn get(Method m) const {
        return cast_fn<Fn>(slots[m]);
    }
};

Result<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close() may overwrite errno, so the read error is saved first.
            const int err = errno;
            ::close(fd);
            return fail(errno_text(err));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
    return bytes;
}

// A picture the library handed out, with plane extents that hold exactly its rows.
std::optional<DecodedFrame> library_picture(unsigned char* const planes[3], const SBufferInfo& info) {
    if (!planes[0] || !planes[1] || !planes[2]) return std::nullopt;
    const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
    const int64_t w = b.iWidth, h = b.iHeight, ys = b.iStride[0], cs = b.iStride[1];
    if (w <= 0 || h <= 0) return std::nullopt;
    // Chroma sizes round up, so an odd picture keeps its last column and row: 5x3 luma goes with
    // 3x2 chroma.
    const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (ys < w || cs < cw) return std::nullopt;
    // The last row counts only its visible samples, because the padding after it need not be
    // readable. A 5x3 picture with strides 8 and 4 gives 2*8+5 = 21 luma bytes and 1*4+3 = 7
    // chroma bytes.
    const auto y_len = static_cast<size_t>((h - 1) * ys + w);
    const auto c_len = static_cast<size_t>((ch - 1) * cs + cw);
    return picture_to_frame({planes[0], y_len}, {planes[1], c_len}, {planes[2], c_len}, b.iStride[0], b.iStride[1],
                            b.iWidth, b.iHeight);
}

class OpenH264Decoder final : public VideoDecoder {
public:
    OpenH264Decoder(OpenH264Library library, ISVCDecoder* decoder, MethodTable methods)
        : library_(std::move(library)), decoder_(decoder), methods_(methods) {}

    // Uninitialize runs before destroy, and both run in the destructor body while library_ is
    // still loaded; members are destroyed only after the body.
    ~OpenH264Decoder() override {
        methods_.get<UninitializeFn>(kUninitialize)(decoder_);
        cast_fn<DestroyDecoderFn>(library_.export_at(4))(decoder_);
    }

    // Gathers at most one picture per unit. The first failing call ends the chunk, and pictures
    // already gathered from it are not returned.
    Result<FrameList> decode(std::span<const uint8_t> chunk) override {
        FrameList out;
        AnnexBUnits units(chunk);
        while (auto next = units.next()) {
            const std::span<const uint8_t> unit = *next;
            // The library takes the length as an int, which the cast below could not hold beyond
            // INT_MAX.
            if (unit.size() > static_cast<size_t>(INT_MAX)) return fail(openh264_error_text(-1));
            unsigned char* planes[3] = {};
            SBufferInfo info{};
            const auto state = methods_.get<DecodeNoDelayFn>(kDecodeFrameNoDelay)(
                decoder_, unit.data(), static_cast<int>(unit.size()), planes, &info);
            if (state != 0) return fail(openh264_error_text(state));
            // A nonzero status means a picture is ready. Its samples are copied before the library
            // is called again, and a picture with missing planes or impossible sizes is dropped
            // without an error.
            if (info.iBufferStatus != 0) {
                if (auto f = library_picture(planes, info)) out.push_back(std::move(*f));
                continue;
            }
            // A picture held back for reordering leaves at once.
            int remaining = 0;
            if (long r = get_option(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining); r != 0) {
                return fail(openh264_error_text(r));
            }
            if (remaining <= 0) continue;
            unsigned char* held[3] = {};
            SBufferInfo held_info{};
            if (auto s = methods_.get<FlushFrameFn>(kFlushFrame)(decoder_, held, &held_info); s != 0) {
                return fail(openh264_error_text(s));
            }
            // The library has just counted a waiting picture, so a flush that yields none is
            // treated as an error even though the call itself returned 0.
            if (held_info.iBufferStatus == 0) return fail(openh264_error_text(0, kOutstandingFrames));
            if (auto f = library_picture(held, held_info)) out.push_back(std::move(*f));
        }
        return out;
    }

    Result<FrameList> flush() override {
        int remaining = 0;
        if (long r = get_option(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining); r != 0) {
            return fail(openh264_error_text(r));
        }
        FrameList out;
        // One flush call is made for each picture counted before the loop. A call that leaves the
        // plane pointers null adds nothing, because library_picture rejects it.
        for (int i = 0; i < remaining; ++i) {
            unsigned char* planes[3] = {};
            SBufferInfo info{};
            if (auto s = methods_.get<FlushFrameFn>(kFlushFrame)(decoder_, planes, &info); s != 0) {
                return fail(openh264_error_text(s));
            }
            if (auto f = library_picture(planes, info)) out.push_back(std::move(*f));
        }
        return out;
    }

private:
    long get_option(DECODER_OPTION option, void* value) {
        return methods_.get<OptionFn>(kGetOption)(decoder_, option, value);
    }

    // Declared first so that it is destroyed after the other members; the method addresses in
    // methods_ depend on it.
    OpenH264Library library_;  // outlives the decoder object (destroyed last)
    ISVCDecoder* decoder_;
    MethodTable methods_;
};

}  // namespace

// The order is relied on by index: wrap_openh264_decoder and the decoder's destructor use 3 for
// creation and 4 for destruction.
const char* const OpenH264Library::kExportNames[kExportCount] = {
    "WelsCreateSVCEncoder", "WelsDestroySVCEncoder", "WelsGetDecoderCapability", "WelsCreateDecoder",
    "WelsDestroyDecoder",   "WelsGetCodecVersion",   "WelsGetCodecVersionEx",
};

std::span<const PublishedDigest> openh264_published_digests() {
    return kPublishedDigests;
}

// Takes the handle and leaves null behind, so that a single owner calls dlclose. The copied export
// addresses stay valid because the library is not unloaded in between.
OpenH264Library::OpenH264Library(OpenH264Library&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {
    std::memcpy(exports_, other.exports_, sizeof exports_);
}

OpenH264Library& OpenH264Library::operator=(OpenH264Library&& other) noexcept {
    // Without this test a self-move would unload the library and then keep the closed handle.
    if (this != &other) {
        if (handle_) ::dlclose(handle_);
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, nullptr);
        std::memcpy(exports_, other.exports_, sizeof exports_);
    }
    return *this;
}

OpenH264Library::~OpenH264Library() {
    if (handle_) ::dlclose(handle_);
}

Result<OpenH264Library> load_openh264(const std::filesystem::path& path) {
    if (path.empty()) return fail("dosya yolu boş");
    OpenH264Library lib;
    lib.path_ = path;
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_LOCAL
    // keeps the library's symbols from resolving references in objects loaded afterwards.
    lib.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle_) {
        const char* e = ::dlerror();
        return fail(e ? e : "dlopen");
    }
    for (size_t i = 0; i < OpenH264Library::kExportCount; ++i) {
        ::dlerror();
        void* sym = ::dlsym(lib.handle_, OpenH264Library::kExportNames[i]);
        // One missing export refuses the whole library; lib's destructor then closes the handle.
        // The formatted text serves when the loader gives no message of its own.
        if (!sym) {
            const char* e = ::dlerror();
            return fail(e ? std::string(e)
                          : fmt::format("{}: {} yok", path.string(), OpenH264Library::kExportNames[i]));
        }
        lib.exports_[i] = cast_fn<OpenH264Library::Export>(sym);
    }
    return lib;
}

// Hashes the file's full contents and loads it only on a match. An empty digest list therefore
// refuses every file, and a read error is passed on as it is.
Result<OpenH264Library> load_openh264_verified(const std::filesystem::path& path,
                                               std::span<const PublishedDigest> digests) {
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string digest = sha256_hex(*bytes);
    bool known = false;
    for (const auto& d : digests) known = known || d.digest == digest;
    if (!known) return fail(fmt::format("Invalid hash: {}", digest));
    return load_openh264(path);
}

// Takes ownership of the library. On an early return the parameter unloads it, which is why the
// native object is destroyed explicitly before each failure that follows its creation.
Result<std::unique_ptr<VideoDecoder>> wrap_openh264_decoder(OpenH264Library library) {
    auto opening_failed = [](std::string text) { return fail("çözücü açılamadı: " + text); };
    const auto create = cast_fn<CreateDecoderFn>(library.export_at(3));
    const auto destroy = cast_fn<DestroyDecoderFn>(library.export_at(4));

    ISVCDecoder* decoder = nullptr;
    if (long r = create(&decoder); r != 0) return opening_failed(openh264_error_text(r));
    if (!decoder) return opening_failed(openh264_error_text(0, kVtableMissing));
    const MethodTable methods = MethodTable::of(decoder);
    // Checked before the first method call, as initialization already goes through the table.
    if (!methods.complete()) {
        destroy(decoder);
        return opening_failed(openh264_error_text(0, kVtableMissing));
    }

    SDecodingParam param;
    std::memset(&param, 0, sizeof param);  // no reconstruction file, ERROR_CON_DISABLE, default bitstream
    int trace_level = WELS_LOG_QUIET;
    int threads = 0;
    int concealment = ERROR_CON_DISABLE;
    long r = methods.get<InitializeFn>(kInitialize)(decoder, &param);
    const auto set = methods.get<OptionFn>(kSetOption);
    // Options are set only after a successful initialization. Each step runs only while r is 0, so
    // the first failing code is the one reported.
    if (r == 0) r = set(decoder, DECODER_OPTION_TRACE_LEVEL, &trace_level);
    if (r == 0) r = set(decoder, DECODER_OPTION_NUM_OF_THREADS, &threads);
    if (r == 0) r = set(decoder, DECODER_OPTION_ERROR_CON_IDC, &concealment);
    if (r != 0) {
        destroy(decoder);
        return opening_failed(openh264_error_text(r));
    }
    // Moving the library hands over its handle without unloading it, so the addresses in methods
    // stay good.
    return std::make_unique<OpenH264Decoder>(std::move(library), decoder, methods);
}

AnnexBUnits::AnnexBUnits(std::span<const uint8_t> chunk) : chunk_(chunk), start_(find_start(0)) {}

// Looks for 0, 0, 1 and returns the index of the first zero. In 0 0 0 1 103 0 0 1 104 a search
// from 0 returns 1 and one from 2 returns 5. Fewer than three bytes left means no match.
size_t AnnexBUnits::find_start(size_t from) const {
    for (size_t i = from + 2; i < chunk_.size(); ++i) {
        if (chunk_[i] == 1 && chunk_[i - 1] == 0 && chunk_[i - 2] == 0) return i - 2;
    }
    return chunk_.size();
}

std::optional<std::span<const uint8_t>> AnnexBUnits::next() {
    if (start_ >= chunk_.size()) return std::nullopt;
    // The search starts one byte further on; from start_ itself it would find the same start code
    // again, giving empty units without end. In the example above the units are bytes 1 to 4 and 5
    // to 8.
    const size_t end = find_start(start_ + 1);
    auto unit = chunk_.subspan(start_, end - start_);
    start_ = end;
    return unit;
}

std::vector<std::span<const uint8_t>> split_annex_b_units(std::span<const uint8_t> chunk) {
    std::vector<std::span<const uint8_t>> units;
    AnnexBUnits cursor(chunk);
    while (auto unit = cursor.next()) units.push_back(*unit);
    return units;
}

// The decoding state is a fixed 0 in the text; a state returned by a decode or flush call appears
// as the native number.
std::string openh264_error_text(long native, std::optional<std::string_view> message) {
    return fmt::format("OpenH264 encountered an error. Native:{}. Decoding State:0. User Message:{}", native,
                       message ? fmt::format("Some(\"{}\")", *message) : std::string("None"));
}

}  // namespace vorlana
