/* A stand-in for the OpenH264 library, built by the tests with the C compiler. Its decoder
 * acts on the byte after each unit's start code, so a test writes the library's answers into
 * its input. Variants (-D): MISSING_EXPORT, NULL_METHOD, CREATE_RESULT=n, INIT_RESULT=n,
 * FAILING_OPTION=id. */
#include <string.h>
#include <wels/codec_api.h>

#ifndef CREATE_RESULT
#define CREATE_RESULT 0
#endif
#ifndef INIT_RESULT
#define INIT_RESULT 0
#endif
#ifndef FAILING_OPTION
#define FAILING_OPTION (-1)
#endif

#define EXPORT __attribute__((visibility("default")))

/* This state is static, so successive decoders share it and it carries over from one test to the
   next until fake_reset runs. */
static int g_units, g_unit_len[64], g_unit_head[64];
static int g_pending, g_flush_fails;
static char g_events[64];
static int g_options, g_option_id[16], g_option_value[16];
/* Three luma rows of stride 8 fill 24 bytes, and two chroma rows of stride 4 fill 8. Being static,
   the planes outlive the call, but the next picture overwrites them. */
static unsigned char g_y[24], g_u[8], g_v[8];

static void event(char e) {
    size_t n = strlen(g_events);
    /* The last byte stays 0, so the log is a terminated string of at most 63 events; later ones
       are dropped. */
    if (n + 1 < sizeof g_events) g_events[n] = e;
}

/* A 5 x 3 picture with luma stride 8 and chroma stride 4; bytes between rows are 0xEE. */
static void picture(unsigned char** dst, SBufferInfo* info, int w, int h, int ys, int cs) {
    memset(g_y, 0xEE, sizeof g_y);
    memset(g_u, 0xEE, sizeof g_u);
    memset(g_v, 0xEE, sizeof g_v);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) g_y[r * 8 + c] = (unsigned char)(r * 16 + c);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) {
            g_u[r * 4 + c] = (unsigned char)(0x80 + r * 16 + c);
            g_v[r * 4 + c] = (unsigned char)(0xC0 + r * 16 + c);
        }
    dst[0] = g_y;
    dst[1] = g_u;
    dst[2] = g_v;
    /* A status of 1 reports a picture. Calls that bring none leave info untouched, so the caller
       has to clear it first. */
    info->iBufferStatus = 1;
    /* The size and strides are only what is claimed. The samples are laid out as 5 x 3 whatever
       the arguments say, which lets a test announce a layout that does not fit. */
    info->UsrData.sSystemBuffer.iWidth = w;
    info->UsrData.sSystemBuffer.iHeight = h;
    info->UsrData.sSystemBuffer.iStride[0] = ys;
    info->UsrData.sSystemBuffer.iStride[1] = cs;
}

static long initialize(ISVCDecoder* d, const SDecodingParam* p) {
    (void)d;
    static const SDecodingParam zero;
    event(memcmp(p, &zero, sizeof zero) == 0 ? 'I' : 'i');
    return INIT_RESULT;
}

static long uninitialize(ISVCDecoder* d) {
    (void)d;
    event('U');
    return 0;
}

static DECODING_STATE decode_no_delay(ISVCDecoder* d, const unsigned char* src, const int len, unsigned char** dst,
                                      SBufferInfo* info) {
    (void)d;
    if (g_units < 64) {
        g_unit_len[g_units] = len;
        /* Index 3 is the byte after a three-byte start code. A unit of three bytes or fewer is
           noted with head -1. */
        g_unit_head[g_units] = len > 3 ? src[3] : -1;
        ++g_units;
    }
    /* Short units and unknown letters end in the default case: success without a picture. */
    switch (len > 3 ? src[3] : 0) {
        case 'P':
            picture(dst, info, 5, 3, 8, 4);
            break;
        case 'Z':
            /* Z and N claim a zero width and a negative height. */
            picture(dst, info, 0, 3, 8, 4);
            break;
        case 'N':
            picture(dst, info, 5, -3, 8, 4);
            break;
        case 'S':
            /* A luma stride of 4 is less than the width of 5. */
            picture(dst, info, 5, 3, 4, 4);
            break;
        case 'C':
            /* A chroma stride of 2 is less than the (5 + 1) / 2 = 3 samples of a chroma row. */
            picture(dst, info, 5, 3, 8, 2);
            break;
        case 'M':
            picture(dst, info, 5, 3, 8, 4);
            /* This has to follow picture(), which sets all three plane pointers. */
            dst[2] = 0;
            break;
        case 'E':
            return (DECODING_STATE)4;
        case 'H':
            /* H reports success without a picture and leaves one for flush_frame. */
            g_pending = 1;
            break;
        case 'F':
            g_pending = 1;
            g_flush_fails = 1;
            break;
        case 'Q':
            picture(dst, info, 5, 3, 8, 4);
            /* Q gives one picture now and adds two, so the next two flushes each bring one and the
               third brings none. */
            g_pending += 2;
            break;
        default:
            break;
    }
    return dsErrorFree;
}

static DECODING_STATE flush_frame(ISVCDecoder* d, unsigned char** dst, SBufferInfo* info) {
    (void)d;
    event('F');
    if (g_pending <= 0) return dsErrorFree;
    --g_pending;
    /* After F, one flush uses up the waiting picture but delivers nothing, although it reports
       success. The flag then clears, so later flushes work again. */
    if (g_flush_fails) {
        g_flush_fails = 0;
        return dsErrorFree;
    }
    picture(dst, info, 5, 3, 8, 4);
    return dsErrorFree;
}

static long set_option(ISVCDecoder* d, DECODER_OPTION id, void* value) {
    (void)d;
    if (g_options < 16) {
        /* The option is noted before the result is chosen, so a refused one is listed too. The
           list stops at 16 entries. */
        g_option_id[g_options] = (int)id;
        g_option_value[g_options] = *(int*)value;
        ++g_options;
    }
    return (int)id == FAILING_OPTION ? 7 : 0;
}

static long get_option(ISVCDecoder* d, DECODER_OPTION id, void* value) {
    (void)d;
    /* Only the count of waiting pictures can be read; other ids return 1 and leave value
       unwritten. */
    if (id != DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER) return 1;
    *(int*)value = g_pending;
    return 0;
}

static DECODING_STATE unused_decode(ISVCDecoder* d, const unsigned char* s, const int n, unsigned char** p, int* st,
                                    int* w, int* h) {
    (void)d;
    (void)s;
    (void)n;
    (void)p;
    (void)st;
    (void)w;
    (void)h;
    return dsErrorFree;
}
static DECODING_STATE unused_decode2(ISVCDecoder* d, const unsigned char* s, const int n, unsigned char** p,
                                     SBufferInfo* i) {
    (void)d;
    (void)s;
    (void)n;
    (void)p;
    (void)i;
    return dsErrorFree;
}
#ifndef NULL_METHOD
static DECODING_STATE unused_parser(ISVCDecoder* d, const unsigned char* s, const int n, SParserBsInfo* i) {
    (void)d;
    (void)s;
    (void)n;
    (void)i;
    return dsErrorFree;
}
#endif
static DECODING_STATE unused_ex(ISVCDecoder* d, const unsigned char* s, const int n, unsigned char* p, int st, int* l,
                                int* w, int* h, int* c) {
    (void)d;
    (void)s;
    (void)n;
    (void)p;
    (void)st;
    (void)l;
    (void)w;
    (void)h;
    (void)c;
    return dsErrorFree;
}

/* The entries are positional and must keep the order of the methods in ISVCDecoderVtbl.
   NULL_METHOD empties just the parser's slot. */
static const ISVCDecoderVtbl g_vtbl = {
    initialize, uninitialize, unused_decode, decode_no_delay, unused_decode2, flush_frame,
#ifdef NULL_METHOD
    0,
#else
    unused_parser,
#endif
    unused_ex,  set_option,   get_option,
};
/* In C a decoder is a pointer to its method table, so the handle given out is the address of this
   variable. */
static ISVCDecoder g_decoder = &g_vtbl;

EXPORT int WelsCreateSVCEncoder(ISVCEncoder** e) {
    *e = 0;
    return 1;
}
EXPORT void WelsDestroySVCEncoder(ISVCEncoder* e) {
    (void)e;
}
EXPORT int WelsGetDecoderCapability(SDecoderCapability* c) {
    memset(c, 0, sizeof *c);
    return 0;
}
EXPORT long WelsCreateDecoder(ISVCDecoder** d) {
    event('C');
    *d = &g_decoder;
    /* The pointer is set even when CREATE_RESULT reports a failure. */
    return CREATE_RESULT;
}
EXPORT void WelsDestroyDecoder(ISVCDecoder* d) {
    (void)d;
    /* Nothing is freed, as the decoder is static; the call only leaves its mark in the log. */
    event('D');
}
EXPORT OpenH264Version WelsGetCodecVersion(void) {
    OpenH264Version v = {2, 4, 0, 0};
    return v;
}
#ifndef MISSING_EXPORT
EXPORT void WelsGetCodecVersionEx(OpenH264Version* v) {
    *v = WelsGetCodecVersion();
}
#endif

/* What the tests read back. */
EXPORT void fake_reset(void) {
    /* The unit and option arrays keep their old contents; setting the counts to 0 is enough to
       start them afresh. */
    g_units = g_pending = g_flush_fails = g_options = 0;
    memset(g_events, 0, sizeof g_events);
}
EXPORT int fake_unit_count(void) {
    return g_units;
}
EXPORT int fake_unit_len(int i) {
    return g_unit_len[i];
}
EXPORT int fake_unit_head(int i) {
    return g_unit_head[i];
}
EXPORT const char* fake_events(void) {
    return g_events;
}
EXPORT int fake_option_count(void) {
    return g_options;
}
EXPORT int fake_option_id(int i) {
    return g_option_id[i];
}
EXPORT int fake_option_value(int i) {
    return g_option_value[i];
}
