/*
 * Lists each FFmpeg function once and builds from that list a struct with one typed pointer per
 * entry. LoadFFmpegLibrary hands out the filled struct, and FFmpeg is then called through its
 * members, as in library->av_read_frame(...). The included headers supply types, constants and
 * version numbers; calling a listed function by its global name would make the program need that
 * library at link time and defeat the late loading. The loader builds its file names from the
 * major versions in these same headers, which keeps pointer types and opened libraries in step.
 */
#pragma once
// FFmpeg's functions that the filter graph calls, loaded when the first graph
// is made instead of with the program: the four libraries bring about 130
// more, which would cost every start of the game a third of a second before
// its first line runs, whether a video plays or not.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

// The list is expanded with a different X for each use: here to declare the pointers, in the
// loader to look up the symbols. To use another FFmpeg function, add one line; both places follow.
// The entries have no separators, so X must bring its own semicolon. Each name is mandatory: if a
// single one cannot be found, the loader returns null and no function is available, so list only
// what is really called.
#define VASK_FFMPEG_FUNCTIONS(X)                                                                                      \
    X(av_find_best_stream)                                                                                            \
    X(av_frame_alloc)                                                                                                 \
    X(av_frame_free)                                                                                                  \
    X(av_frame_unref)                                                                                                 \
    X(av_freep)                                                                                                       \
    X(av_get_packed_sample_fmt)                                                                                       \
    X(av_log_set_level)                                                                                               \
    X(av_malloc)                                                                                                      \
    X(av_packet_alloc)                                                                                                \
    X(av_packet_clone)                                                                                                \
    X(av_packet_free)                                                                                                 \
    X(av_packet_unref)                                                                                                \
    X(av_read_frame)                                                                                                  \
    X(av_sample_fmt_is_planar)                                                                                        \
    X(av_seek_frame)                                                                                                  \
    X(avcodec_alloc_context3)                                                                                         \
    X(avcodec_find_decoder)                                                                                           \
    X(avcodec_flush_buffers)                                                                                          \
    X(avcodec_free_context)                                                                                           \
    X(avcodec_open2)                                                                                                  \
    X(avcodec_parameters_to_context)                                                                                  \
    X(avcodec_receive_frame)                                                                                          \
    X(avcodec_send_packet)                                                                                            \
    X(avformat_alloc_context)                                                                                         \
    X(avformat_close_input)                                                                                           \
    X(avformat_find_stream_info)                                                                                      \
    X(avformat_open_input)                                                                                            \
    X(avio_alloc_context)                                                                                             \
    X(avio_context_free)                                                                                              \
    X(sws_freeContext)                                                                                                \
    X(sws_getContext)                                                                                                 \
    X(sws_scale)

// Members bear the exact names of the functions, because the loader turns the same token into the
// string it looks up. They start as null and are filled before the table is handed out as const.
struct FFmpegLibrary {
// X(av_malloc) becomes decltype(&::av_malloc) av_malloc = nullptr. The leading :: picks FFmpeg's
// global declaration rather than the member of the same name. decltype does not evaluate its
// operand, so no reference to the symbol reaches the linker.
#define VASK_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    VASK_FFMPEG_FUNCTIONS(VASK_FFMPEG_POINTER)
#undef VASK_FFMPEG_POINTER
};

// The functions, loaded at the first call (later calls return the same
// table); null, with a log line at the first call, when a library or one of
// the functions is missing.
const FFmpegLibrary* LoadFFmpegLibrary();
