// PNG through libpng and JPEG through libjpeg-turbo. Both libraries report
// errors by a long jump: each decode keeps every object it owns in a job that
// outlives the jump, and the jump target is a function of its own.
//
// Before pixels are allocated, the header's size is weighed against the
// file: deflate expands at most 1032 to 1, so a PNG needs one byte per 1032
// bytes of its filtered rows; a Huffman-coded JPEG spends at least one bit on
// every 8 x 8 block of every component. Arithmetic-coded and CMYK JPEG files
// are refused, as is JPEG data that ends before the pixels it describes.

#include "Platform/Graphics/D3DX/ImageFileInternal.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace Vask::D3DX::ImageFiles {

namespace {

using namespace ImageFormat;

constexpr uint64_t DEFLATE_MAX_RATIO = 1032;
constexpr int JPEG_MAX_SCANS = 500;
constexpr png_alloc_size_t PNG_CHUNK_LIMIT = 8u << 20;

// --- PNG -----------------------------------------------------------------------

struct PngJob {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    ImageInfo* info = nullptr;
    Image* image = nullptr;
    std::vector<png_bytep> rows;
    const char* refusal = nullptr;  // a refusal of our own, not libpng's
    char message[128] = {};
};

void PngRead(png_structp png, png_bytep out, size_t count)
{
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (count > job->size - job->at) {
        png_error(png, "truncated PNG file");
    }
    std::memcpy(out, job->data + job->at, count);
    job->at += count;
}

void PngError(png_structp png, png_const_charp message)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof(job->message), "%s", message ? message : "damaged PNG file");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

uint32_t PngInfoFormat(int colorType, int bitDepth)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE:
        return P8;
    case PNG_COLOR_TYPE_GRAY:
        return bitDepth == 16 ? L16 : L8;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return A8L8;
    case PNG_COLOR_TYPE_RGB:
        return R8G8B8;
    default:
        return A8R8G8B8;
    }
}

// The whole decode; libpng's errors jump out of it.
void DecodePng(png_structp png, png_infop pngInfo, PngJob& job)
{
    png_set_read_fn(png, &job, PngRead);
    png_set_user_limits(png, IMAGE_MAX_EDGE, IMAGE_MAX_EDGE);
    png_set_chunk_malloc_max(png, PNG_CHUNK_LIMIT);
    png_read_info(png, pngInfo);
    const png_uint_32 width = png_get_image_width(png, pngInfo);
    const png_uint_32 height = png_get_image_height(png, pngInfo);
    const int colorType = png_get_color_type(png, pngInfo);
    const int bitDepth = png_get_bit_depth(png, pngInfo);
    // Filtered rows (a filter byte each) that the compressed data must hold.
    const uint64_t filtered = static_cast<uint64_t>(height) * (png_get_rowbytes(png, pngInfo) + 1);
    if (filtered > static_cast<uint64_t>(job.size) * DEFLATE_MAX_RATIO) {
        job.refusal = "PNG data too short for its size";
        return;
    }
    StartPlainImage(job.image, *job.info, width, height, PngInfoFormat(colorType, bitDepth), IMAGE_FILE_PNG);
    if (!job.image) {
        return;
    }
    // Every kind of PNG becomes 8-bit B, G, R, A: the bytes of A8R8G8B8.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, pngInfo);
    if (png_get_rowbytes(png, pngInfo) != static_cast<size_t>(width) * 4) {
        job.refusal = "unsupported PNG pixel format";
        return;
    }
    ImageSurface& s = job.image->Surface(0, 0);
    job.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        job.rows[y] = s.bits.data() + static_cast<size_t>(y) * s.rowPitch;
    }
    png_read_image(png, job.rows.data());
}

// The jump target.
bool RunPng(png_structp png, png_infop pngInfo, PngJob& job)
{
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    DecodePng(png, pngInfo, job);
    return true;
}

// --- JPEG ----------------------------------------------------------------------

struct JpegJob {
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    ImageInfo* info = nullptr;
    Image* image = nullptr;
    size_t size = 0;
    bool cut = false;  // the data ended before the pixels did
    const char* refusal = nullptr;
    char message[JMSG_LENGTH_MAX] = {};
};

JpegJob& JobOf(j_common_ptr decoder)
{
    return *static_cast<JpegJob*>(decoder->client_data);
}

[[noreturn]] void JpegError(j_common_ptr decoder)
{
    JpegJob& job = JobOf(decoder);
    decoder->err->format_message(decoder, job.message);
    std::longjmp(job.jump, 1);
}

// Warnings are quiet; those of data that ends early mark the file as cut.
void JpegMessage(j_common_ptr decoder, int level)
{
    if (level < 0 && (decoder->err->msg_code == JWRN_JPEG_EOF || decoder->err->msg_code == JWRN_HIT_MARKER)) {
        JobOf(decoder).cut = true;
    }
}

// A file of endless scans is stopped.
void JpegProgress(j_common_ptr decoder)
{
    const auto* d = reinterpret_cast<j_decompress_ptr>(decoder);
    if (d->input_scan_number > JPEG_MAX_SCANS) {
        JpegJob& job = JobOf(decoder);
        std::snprintf(job.message, sizeof(job.message), "JPEG file of more than %d scans", JPEG_MAX_SCANS);
        std::longjmp(job.jump, 1);
    }
}

void DecodeJpeg(JpegJob& job, const uint8_t* data)
{
    jpeg_decompress_struct& d = job.decoder;
    jpeg_mem_src(&d, data, static_cast<unsigned long>(job.size));
    jpeg_read_header(&d, TRUE);
    if (d.image_width == 0 || d.image_height == 0 || d.image_width > IMAGE_MAX_EDGE ||
        d.image_height > IMAGE_MAX_EDGE) {
        job.refusal = "bad JPEG size";
        return;
    }
    if (d.arith_code) {
        job.refusal = "arithmetic-coded JPEG files are not supported";
        return;
    }
    if (d.jpeg_color_space != JCS_GRAYSCALE && d.jpeg_color_space != JCS_YCbCr && d.jpeg_color_space != JCS_RGB) {
        job.refusal = "unsupported JPEG colour space";
        return;
    }
    uint64_t blocks = 0;
    for (int c = 0; c < d.num_components; ++c) {
        blocks += static_cast<uint64_t>(d.comp_info[c].width_in_blocks) * d.comp_info[c].height_in_blocks;
    }
    if (blocks > static_cast<uint64_t>(job.size) * 8) {
        job.refusal = "JPEG data too short for its size";
        return;
    }
    StartPlainImage(job.image, *job.info, d.image_width, d.image_height, d.num_components == 1 ? L8 : R8G8B8,
                    IMAGE_FILE_JPG);
    if (!job.image) {
        return;
    }
    d.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&d);
    ImageSurface& s = job.image->Surface(0, 0);
    while (!job.cut && d.output_scanline < d.output_height) {
        JSAMPROW row = s.bits.data() + static_cast<size_t>(d.output_scanline) * s.rowPitch;
        jpeg_read_scanlines(&d, &row, 1);
    }
    if (job.cut) {
        job.refusal = "truncated JPEG file";
    }
}

// The jump target.
bool RunJpeg(JpegJob& job, const uint8_t* data)
{
    if (setjmp(job.jump)) {
        return false;
    }
    DecodeJpeg(job, data);
    return true;
}

}  // namespace

bool ReadPng(const uint8_t* data, size_t size, ImageInfo& info, Image* image, std::string* reason)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
        return Refuse(reason, "not a PNG file");
    }
    PngJob job;
    job.data = data;
    job.size = size;
    job.info = &info;
    job.image = image;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, PngError, PngWarning);
    png_infop pngInfo = png ? png_create_info_struct(png) : nullptr;
    if (!pngInfo) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Refuse(reason, "out of memory for a PNG file");
    }
    const bool ran = RunPng(png, pngInfo, job);
    png_destroy_read_struct(&png, &pngInfo, nullptr);
    if (!ran) {
        return Refuse(reason, job.message);
    }
    return job.refusal ? Refuse(reason, job.refusal) : true;
}

bool ReadJpeg(const uint8_t* data, size_t size, ImageInfo& info, Image* image, std::string* reason)
{
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) {
        return Refuse(reason, "not a JPEG file");
    }
    JpegJob job;
    job.info = &info;
    job.image = image;
    job.size = size;
    job.decoder.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = JpegError;
    job.errors.emit_message = JpegMessage;
    job.progress.progress_monitor = JpegProgress;
    job.decoder.client_data = &job;
    if (setjmp(job.jump)) {
        // Only jpeg_create_decompress can jump here.
        return Refuse(reason, job.message);
    }
    jpeg_create_decompress(&job.decoder);
    job.decoder.progress = &job.progress;
    const bool ran = RunJpeg(job, data);
    jpeg_destroy_decompress(&job.decoder);
    if (!ran) {
        return Refuse(reason, job.message);
    }
    return job.refusal ? Refuse(reason, job.refusal) : true;
}

}  // namespace Vask::D3DX::ImageFiles
