/*
 * Opens the FFmpeg libraries with dlopen and fills one static table of function pointers by
 * looking up each listed name. LoadFFmpegLibrary is the way in: it runs Load once and keeps the
 * answer. The table is given out only when complete, so a caller has one null check to make.
 */
#include "Platform/Video/FFmpegLibrary.h"

#include "Base/Log.h"

#include <dlfcn.h>

namespace {

// The libraries of the major versions the program was built with; each is
// kept loaded for the program's life.
const char* const LIBRARY_NAMES[] = {
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
};
constexpr int LIBRARY_COUNT = sizeof(LIBRARY_NAMES) / sizeof(LIBRARY_NAMES[0]);

const FFmpegLibrary* Load()
{
    void* handles[LIBRARY_COUNT] = {};
    for (int i = 0; i < LIBRARY_COUNT; ++i) {
        handles[i] = dlopen(LIBRARY_NAMES[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char* error = dlerror();
            Vask::LogMessage("WARNING: Video: %s cannot be loaded: %s", LIBRARY_NAMES[i], error ? error : "");
            return nullptr;
        }
    }
    static FFmpegLibrary library;
    bool complete = true;
    // Tries the libraries in order, so the list need not say which one holds a function. A miss
    // clears complete but the search goes on, logging every missing name.
    auto find = [&](const char* name) -> void* {
        for (void* handle : handles) {
            if (void* symbol = dlsym(handle, name))
                return symbol;
        }
        Vask::LogMessage("WARNING: Video: FFmpeg has no %s", name);
        complete = false;
        return nullptr;
    };
#define VASK_FFMPEG_FIND(name) library.name = reinterpret_cast<decltype(library.name)>(find(#name));
    VASK_FFMPEG_FUNCTIONS(VASK_FFMPEG_FIND)
#undef VASK_FFMPEG_FIND
    return complete ? &library : nullptr;
}

}  // namespace

const FFmpegLibrary* LoadFFmpegLibrary()
{
    // A static's initialiser runs once even with several threads calling; the others wait. A null
    // result is kept too, so failure isn't retried.
    static const FFmpegLibrary* const library = Load();
    return library;
}
