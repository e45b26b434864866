/*
 * Turns a text description of a demo video into an AVI file. The parser fills a VideoDescription;
 * the writer draws each picture as BGR rows, converts it to the encoder's pixel format and passes
 * it to Drain, the one path from a frame to the file for both tracks. An optional sine tone is
 * written slightly ahead of the pictures. The order is fixed: configure and open the tracks, write
 * the header, encode, flush both encoders, write the trailer.
 */
#include "VideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Vask::Tools {

namespace {

constexpr int SOUND_RATE = 22050;
constexpr int SOUND_FRAME = 1024;

bool ReadColour(std::istringstream& in, uint8_t out[3])
{
    // The channels are read as int because >> into a uint8_t would take one character. out stays
    // unchanged unless all three are within 0..255.
    int r, g, b;
    if (!(in >> r >> g >> b) || r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
        return false;
    out[0] = static_cast<uint8_t>(r);
    out[1] = static_cast<uint8_t>(g);
    out[2] = static_cast<uint8_t>(b);
    return true;
}

std::string Describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// One encoder and its stream in the file.
struct Track {
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    int64_t next = 0;  // presentation time of the next frame, in the codec's time base

    // The free functions accept null members, so a Track dropped halfway through its setup is
    // cleaned up too. The stream belongs to the AVFormatContext and is freed with it.
    ~Track()
    {
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }
};

// Gives the encoder one frame and writes the packets it has ready. A null frame starts the flush:
// the packets still held come out, and the encoder takes no further frames.
bool Drain(AVFormatContext* format, Track& track, const AVFrame* frame, std::string& error)
{
    int result = avcodec_send_frame(track.codec, frame);
    if (result < 0) {
        error = "encoding: " + Describe(result);
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    while ((result = avcodec_receive_packet(track.codec, packet)) >= 0) {
        // Packets are stamped in the codec's time base, while avformat_write_header may have
        // changed the stream's, so each stamp is converted.
        av_packet_rescale_ts(packet, track.codec->time_base, track.stream->time_base);
        packet->stream_index = track.stream->index;
        result = av_interleaved_write_frame(format, packet);
        if (result < 0) {
            av_packet_free(&packet);
            error = "writing: " + Describe(result);
            return false;
        }
    }
    av_packet_free(&packet);
    // EAGAIN means the encoder wants another frame, EOF that a flush is complete. Both are normal
    // ends of the loop.
    return result == AVERROR(EAGAIN) || result == AVERROR_EOF;
}

bool OpenTrack(AVFormatContext* format, Track& track, const AVCodec* encoder, std::string& error)
{
    track.stream = avformat_new_stream(format, nullptr);
    if (!track.stream) {
        error = "no stream";
        return false;
    }
    // Some containers keep the codec headers in the stream instead of the packets. The encoder
    // heeds the flag only if it is set before opening.
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        track.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int result = avcodec_open2(track.codec, encoder, nullptr);
    if (result < 0) {
        error = std::string("opening the encoder ") + encoder->name + ": " + Describe(result);
        return false;
    }
    avcodec_parameters_from_context(track.stream->codecpar, track.codec);
    track.stream->time_base = track.codec->time_base;
    return true;
}

}  // namespace

// Settings that do not appear keep the value out came with, a repeated one takes the last value,
// and a failure leaves the earlier lines applied.
bool ParseVideoDescription(const std::string& text, VideoDescription& out, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key))
            continue;
        bool ok = true;
        // Sides must be even because the YUV420P pictures of the mpeg4 codec hold colour at half
        // size in both directions.
        if (key == "size")
            ok = static_cast<bool>(in >> out.width >> out.height) && out.width > 0 && out.height > 0 &&
                 out.width % 2 == 0 && out.height % 2 == 0;
        else if (key == "fps")
            ok = static_cast<bool>(in >> out.fps) && out.fps > 0 && out.fps <= 120;
        else if (key == "duration")
            ok = static_cast<bool>(in >> out.duration) && out.duration > 0.0f && out.duration <= 600.0f;
        else if (key == "codec")
            ok = static_cast<bool>(in >> out.codec) && (out.codec == "mpeg4" || out.codec == "raw");
        else if (key == "quality")
            ok = static_cast<bool>(in >> out.quality) && out.quality >= 1 && out.quality <= 31;
        else if (key == "fill")
            ok = ReadColour(in, out.fill);
        else if (key == "bars")
            out.bars = true;
        else if (key == "square")
            ok = static_cast<bool>(in >> out.squareSize) && out.squareSize > 0 && ReadColour(in, out.squareColour);
        else if (key == "ramp")
            out.ramp = true;
        else if (key == "tone")
            ok = static_cast<bool>(in >> out.toneHz >> out.toneAmplitude) && out.toneHz > 0.0f &&
                 out.toneAmplitude >= 0.0f && out.toneAmplitude <= 1.0f;
        else
            ok = false;
        if (!ok) {
            error = "line " + std::to_string(number) + ": bad setting \"" + key + "\"";
            return false;
        }
    }
    return true;
}

// Paints each pixel in layers, later ones covering earlier: fill, bars, ramp, square. The result
// depends only on the description and the frame number.
std::vector<uint8_t> DrawVideoFrame(const VideoDescription& d, int frame)
{
    const int w = d.width;
    const int h = d.height;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    const float seconds = static_cast<float>(frame) / static_cast<float>(d.fps);
    // Eight bars: white, yellow, cyan, green, magenta, red, blue, black (B, G, R).
    static const uint8_t BARS[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                       {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    const int barWidth = std::max(1, w / 8);
    // The bars move left. For width 320 and 25 fps, frame 50 is at 2 s, barWidth is 40 and shift
    // is 80, so x = 0 shows bar (0 + 80) / 40 = 2, cyan.
    const int shift = static_cast<int>(seconds * static_cast<float>(barWidth));
    const float travel = d.duration > 0.0f ? std::min(seconds / d.duration, 1.0f) : 0.0f;
    const int squareX = static_cast<int>(travel * static_cast<float>(w - d.squareSize));
    const int squareY = (h - d.squareSize) / 2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = d.fill[2];
            p[1] = d.fill[1];
            p[2] = d.fill[0];
            if (d.bars) {
                const uint8_t* bar = BARS[((x + shift) / barWidth) % 8];
                p[0] = bar[0];
                p[1] = bar[1];
                p[2] = bar[2];
            }
            // For height 240 the ramp covers rows 210 to 239, from 0 at the left edge to 255 at
            // the right. Heights under 8 get no ramp, as h / 8 is 0.
            if (d.ramp && y >= h - h / 8) {
                const uint8_t grey = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
                p[0] = p[1] = p[2] = grey;
            }
            if (d.squareSize > 0 && x >= squareX && x < squareX + d.squareSize && y >= squareY &&
                y < squareY + d.squareSize) {
                p[0] = d.squareColour[2];
                p[1] = d.squareColour[1];
                p[2] = d.squareColour[0];
            }
        }
    }
    return pixels;
}

// fps must be above zero, as ParseVideoDescription ensures, because it is a divisor below. A
// failure after the file is created leaves a partial file for the caller to delete.
bool WriteVideo(const VideoDescription& d, const std::string& path, std::string& error)
{
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "avi", path.c_str()) < 0 || !format) {
        error = "no AVI muxer";
        return false;
    }
    const bool raw = d.codec == "raw";
    Track video;
    Track sound;
    SwsContext* scaler = nullptr;
    bool ok = false;
    // The loop runs once; a break from a failed step leads to the shared cleanup below with ok
    // still false.
    do {
        const AVCodec* videoEncoder = avcodec_find_encoder(raw ? AV_CODEC_ID_RAWVIDEO : AV_CODEC_ID_MPEG4);
        if (!videoEncoder) {
            error = "no video encoder";
            break;
        }
        video.codec = avcodec_alloc_context3(videoEncoder);
        video.codec->width = d.width;
        video.codec->height = d.height;
        video.codec->time_base = AVRational{1, d.fps};
        video.codec->framerate = AVRational{d.fps, 1};
        video.codec->pix_fmt = raw ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUV420P;
        video.codec->gop_size = d.fps;
        video.codec->max_b_frames = 0;
        if (!raw) {
            video.codec->flags |= AV_CODEC_FLAG_QSCALE;
            video.codec->global_quality = FF_QP2LAMBDA * d.quality;
        }
        if (!OpenTrack(format, video, videoEncoder, error))
            break;
        video.frame = av_frame_alloc();
        video.frame->format = video.codec->pix_fmt;
        video.frame->width = d.width;
        video.frame->height = d.height;
        if (av_frame_get_buffer(video.frame, 0) < 0) {
            error = "no frame buffer";
            break;
        }
        scaler = sws_getContext(d.width, d.height, AV_PIX_FMT_BGR24, d.width, d.height, video.codec->pix_fmt,
                                SWS_POINT, nullptr, nullptr, nullptr);

        if (d.toneHz > 0.0f) {
            const AVCodec* soundEncoder = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
            sound.codec = avcodec_alloc_context3(soundEncoder);
            sound.codec->sample_fmt = AV_SAMPLE_FMT_S16;
            sound.codec->sample_rate = SOUND_RATE;
            av_channel_layout_default(&sound.codec->ch_layout, 2);
            sound.codec->time_base = AVRational{1, SOUND_RATE};
            if (!OpenTrack(format, sound, soundEncoder, error))
                break;
            sound.frame = av_frame_alloc();
            sound.frame->format = AV_SAMPLE_FMT_S16;
            sound.frame->sample_rate = SOUND_RATE;
            av_channel_layout_copy(&sound.frame->ch_layout, &sound.codec->ch_layout);
            sound.frame->nb_samples = SOUND_FRAME;
            if (av_frame_get_buffer(sound.frame, 0) < 0) {
                error = "no sound buffer";
                break;
            }
        }

        // The file is created only after the encoders have opened, so a setup fault leaves the
        // path untouched.
        int result = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (result < 0) {
            error = "creating " + path + ": " + Describe(result);
            break;
        }
        result = avformat_write_header(format, nullptr);
        if (result < 0) {
            error = "header: " + Describe(result);
            break;
        }

        const int frames = std::max(1, static_cast<int>(std::lround(d.duration * static_cast<float>(d.fps))));
        // Derived from the frame count, not the duration, so both tracks end together: 50 frames
        // at 25 fps give 44100 samples.
        const int64_t samples = static_cast<int64_t>(frames) * SOUND_RATE / d.fps;
        bool failed = false;
        for (int n = 0; n < frames && !failed; ++n) {
            // The sound up to the end of this frame goes first.
            const int64_t soundUntil = static_cast<int64_t>(n + 1) * SOUND_RATE / d.fps;
            // Chunks may run past the frame's end: at 25 fps frame 0 needs 882 samples and gets
            // 1024, and frame 1 needs 1764 and gets 2048. Only the track's total shortens a chunk.
            while (sound.codec && sound.next < std::min(soundUntil, samples) && !failed) {
                // The encoder may still refer to the buffer sent last time; this gives the frame
                // its own copy before it is overwritten.
                av_frame_make_writable(sound.frame);
                const int count = static_cast<int>(std::min<int64_t>(SOUND_FRAME, samples - sound.next));
                sound.frame->nb_samples = count;
                int16_t* out = reinterpret_cast<int16_t*>(sound.frame->data[0]);
                for (int i = 0; i < count; ++i) {
                    // Time comes from the sample's place in the whole track, so the wave runs on
                    // unbroken from chunk to chunk.
                    const double t = static_cast<double>(sound.next + i) / SOUND_RATE;
                    const int16_t value = static_cast<int16_t>(
                        std::lround(32767.0 * d.toneAmplitude * std::sin(2.0 * M_PI * d.toneHz * t)));
                    out[2 * i] = value;
                    out[2 * i + 1] = value;
                }
                sound.frame->pts = sound.next;
                sound.next += count;
                failed = !Drain(format, sound, sound.frame, error);
            }
            const std::vector<uint8_t> picture = DrawVideoFrame(d, n);
            av_frame_make_writable(video.frame);
            const uint8_t* source[1] = {picture.data()};
            const int stride[1] = {d.width * 3};
            sws_scale(scaler, source, stride, 0, d.height, video.frame->data, video.frame->linesize);
            video.frame->pts = n;
            failed = failed || !Drain(format, video, video.frame, error);
        }
        if (failed)
            break;
        // Packets still held by the encoders must be written before the trailer, which completes
        // the file.
        if (!Drain(format, video, nullptr, error) || (sound.codec && !Drain(format, sound, nullptr, error)))
            break;
        result = av_write_trailer(format);
        if (result < 0) {
            error = "trailer: " + Describe(result);
            break;
        }
        ok = true;
    } while (false);

    sws_freeContext(scaler);
    if (format->pb)
        avio_closep(&format->pb);
    avformat_free_context(format);
    return ok;
}

}  // namespace Vask::Tools
