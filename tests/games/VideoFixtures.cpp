// The video fixtures' folder and frame colours (the table of tests/tools/encode_video.c).
#include "games/VideoFixtures.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace videotest {

// The folder is fixed at compile time by the VANTLE_VIDEO_FIXTURES macro. The name is joined on
// without checking that the file exists, so a wrong name only shows when the caller opens or
// copies it.
std::string FixturePath(const std::string& name) { return std::string(VANTLE_VIDEO_FIXTURES) + "/" + name; }

// The colours repeat every 20 frames, so a frame number past the table is valid: frame 20 is red
// again, like frame 0.
Colour FrameColour(int frame) {
    static const Colour kColours[20] = {
        {255, 0, 0},     {0, 255, 0},   {0, 0, 255},     {255, 255, 0},   {0, 255, 255},
        {255, 0, 255},   {255, 255, 255}, {255, 128, 0},  {128, 0, 255},   {128, 128, 128},
        {0, 128, 255},   {255, 0, 128}, {128, 255, 0},   {0, 255, 128},   {255, 128, 128},
        {0, 128, 0},     {128, 128, 255}, {255, 255, 128}, {64, 64, 64},   {128, 255, 255}};
    // In C++ the remainder of a negative number is negative, so 20 is added before the second
    // remainder. Frame -1 gives -1, then 19, the last entry, instead of reading before the table.
    return kColours[((frame % 20) + 20) % 20];
}

// Writes `path`: a Matroska file with a 64 x 48 MPEG-4 picture of 20 frames at 10 a second and an MP2
// sound stream declared stereo whose second second was encoded mono. A decoder may change its
// channel count from one packet to the next; the file is how an untrusted bundle or save area could
// hand that over. False when the system's libraries cannot write it.
bool WriteChannelChangeClip(const std::string& path) {
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0) return false;
    bool ok = false;
    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    AVCodecContext* vc = vcodec ? avcodec_alloc_context3(vcodec) : nullptr;
    // Two encoders feed one sound stream: ac[0] is stereo, ac[1] mono. An open encoder keeps its
    // channel count, so the change needs a second one.
    AVCodecContext* ac[2] = {acodec ? avcodec_alloc_context3(acodec) : nullptr,
                             acodec ? avcodec_alloc_context3(acodec) : nullptr};
    AVFrame* picture = av_frame_alloc();
    AVFrame* sound = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    AVStream* vs = nullptr;
    AVStream* as = nullptr;
    // Sends one frame to an encoder and writes every packet it has ready; a null frame flushes
    // what it still holds back. Times are rescaled because the encoder counts in its own time base
    // while the muxer may pick another for the stream when the header is written. Writing takes
    // over the packet's data and leaves it blank, so one packet serves all calls.
    auto drain = [&](AVCodecContext* c, AVStream* st, AVFrame* f) {
        if (avcodec_send_frame(c, f) < 0) return false;
        while (avcodec_receive_packet(c, packet) >= 0) {
            if (packet->duration <= 0) packet->duration = 1;
            av_packet_rescale_ts(packet, c->time_base, st->time_base);
            packet->stream_index = st->index;
            if (av_interleaved_write_frame(out, packet) < 0) return false;
        }
        return true;
    };
    // Runs once; a break anywhere in it leads to the shared clean-up below with ok still false.
    do {
        if (!vc || !ac[0] || !ac[1] || !picture || !sound || !packet) break;
        vc->width = 64;
        vc->height = 48;
        vc->time_base = AVRational{1, 10};
        vc->framerate = AVRational{10, 1};
        vc->gop_size = 5;
        vc->pix_fmt = AV_PIX_FMT_YUV420P;
        // Puts the codec's setup data in the context instead of in the picture packets, from where
        // it is copied to the stream's parameters. That is why the encoder is opened before the
        // copy.
        vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(vc, vcodec, nullptr) < 0) break;
        for (int i = 0; i < 2; ++i) {
            ac[i]->sample_rate = 44100;
            ac[i]->sample_fmt = AV_SAMPLE_FMT_S16;
            ac[i]->bit_rate = 128000;
            ac[i]->time_base = AVRational{1, 44100};
            av_channel_layout_default(&ac[i]->ch_layout, i == 0 ? 2 : 1);
            if (avcodec_open2(ac[i], acodec, nullptr) < 0) break;
        }
        // The break above leaves only the inner loop. As ac[1] is opened last, finding it open
        // proves that both encoders are.
        if (!avcodec_is_open(ac[1])) break;
        vs = avformat_new_stream(out, nullptr);
        as = avformat_new_stream(out, nullptr);
        if (!vs || !as) break;
        avcodec_parameters_from_context(vs->codecpar, vc);
        vs->time_base = vc->time_base;
        // The stream is described by the stereo encoder alone, so the header says nothing of the
        // later change to mono.
        avcodec_parameters_from_context(as->codecpar, ac[0]);
        as->time_base = ac[0]->time_base;
        if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) break;
        if (avformat_write_header(out, nullptr) < 0) break;
        picture->format = vc->pix_fmt;
        picture->width = 64;
        picture->height = 48;
        if (av_frame_get_buffer(picture, 0) < 0) break;
        int64_t sample = 0;
        bool written = true;
        for (int i = 0; i < 20 && written; ++i) {
            // The encoder may still hold a reference to the last picture's buffer, so it must not
            // be overwritten in place.
            av_frame_make_writable(picture);
            // Rows are stepped by linesize, which can be wider than the picture. Brightness climbs
            // from 40 to 192 over the 20 frames; the two colour planes are half size, 32 x 24, and
            // stay at the neutral 128.
            for (int plane = 0; plane < 3; ++plane)
                for (int row = 0; row < (plane ? 24 : 48); ++row)
                    std::memset(picture->data[plane] + row * picture->linesize[plane], plane ? 128 : 40 + 8 * i,
                                plane ? 32 : 64);
            picture->pts = i;
            written = drain(vc, vs, picture);
            // Sound catches up with the picture just written, 4410 samples for each tenth of a
            // second. With MP2's 1152 samples a frame, picture 0 is followed by four sound frames,
            // up to sample 4608.
            while (written && sample < int64_t(i + 1) * 4410) {
                // The first second stereo, the second mono, in the one stream.
                AVCodecContext* c = sample < 44100 ? ac[0] : ac[1];
                // Unreferencing also clears the format, sample count and layout, so they are set
                // again before each new buffer is requested.
                av_frame_unref(sound);
                sound->format = AV_SAMPLE_FMT_S16;
                sound->nb_samples = c->frame_size;
                sound->sample_rate = 44100;
                av_channel_layout_copy(&sound->ch_layout, &c->ch_layout);
                if (av_frame_get_buffer(sound, 0) < 0) {
                    written = false;
                    break;
                }
                auto* s = reinterpret_cast<int16_t*>(sound->data[0]);
                for (int k = 0; k < sound->nb_samples * c->ch_layout.nb_channels; ++k)
                    s[k] = int16_t(8000 * std::sin(double(sample * 2 + k) * 0.0627));
                sound->pts = sample;
                sample += sound->nb_samples;
                written = drain(c, as, sound);
            }
        }
        if (!written || !drain(vc, vs, nullptr) || !drain(ac[1], as, nullptr)) break;
        ok = av_write_trailer(out) >= 0;
    } while (false);
    // Reached on success and failure alike, so these pointers may be null, which the free calls
    // accept. The file is closed first because its handle lives in the format context, which also
    // owns both streams.
    if (out && out->pb) avio_closep(&out->pb);
    av_packet_free(&packet);
    av_frame_free(&picture);
    av_frame_free(&sound);
    avcodec_free_context(&vc);
    avcodec_free_context(&ac[0]);
    avcodec_free_context(&ac[1]);
    avformat_free_context(out);
    return ok;
}

}  // namespace videotest
