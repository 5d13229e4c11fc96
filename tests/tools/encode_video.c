/* Writes the video fixtures of the tests and benchmarks into the folder given: clips whose frames are
 * solid colours (frame i has colour i of the table below, in turn), MPEG-4 part 2 video with an AAC
 * 440 Hz tone, in MP4 containers:
 *   clip.mp4        64 × 48, 2 s at 10 frames per second, key frame every 5 frames, with the tone
 *   silent.mp4      the same without sound
 *   sound_only.mp4  the tone alone, no video stream
 *   empty.mp4       a video stream of 0 frames
 *   truncated.mp4   the first 60 % of clip.mp4's bytes
 *   damaged.mp4     clip.mp4 with bytes in the middle of its data overwritten
 *   hd.mp4          1280 × 720, 3 s at 30 frames per second, key frame every 30 frames (benchmark)
 */
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Encodes short synthetic clips with FFmpeg's libraries and derives two broken files from the
   first of them. main calls encode once for each intact file; encode sets up the encoders and the
   MP4 output, makes pictures and sound in step, and passes them to drain, which writes the
   finished packets. Colours are picked from this table by frame index modulo 20, so a test can
   tell a frame from its colour. The clip has to be written before slurp reads it back, and the cut
   copy is saved before the bytes are overwritten. Failures that are checked end the program
   through die. */
static const unsigned char kColours[20][3] = {
    {255, 0, 0},     {0, 255, 0},   {0, 0, 255},   {255, 255, 0},   {0, 255, 255}, {255, 0, 255}, {255, 255, 255},
    {255, 128, 0},   {128, 0, 255}, {128, 128, 128}, {0, 128, 255}, {255, 0, 128}, {128, 255, 0}, {0, 255, 128},
    {255, 128, 128}, {0, 128, 0},   {128, 128, 255}, {255, 255, 128}, {64, 64, 64}, {128, 255, 255}};

static void die(const char* what) {
    fprintf(stderr, "encode_video: %s\n", what);
    exit(1);
}

/* Hands one frame to the encoder and writes the packets that are ready, which may be none. A null
   frame tells the encoder that no more input comes and makes it give out what it still holds. */
static void drain(AVFormatContext* out, AVCodecContext* c, AVStream* st, AVFrame* f) {
    AVPacket* p = av_packet_alloc();
    if (avcodec_send_frame(c, f) < 0) die("send_frame");
    while (avcodec_receive_packet(c, p) >= 0) {
        /* A picture without a length would end the track's edit list before it: the reader drops it. */
        if (c->codec_type == AVMEDIA_TYPE_VIDEO && p->duration <= 0) p->duration = 1;
        /* The packet is timed in the encoder's time base, but the stream may have got another one
           when the header was written. The duration is set before this line so that it is
           converted as well. */
        av_packet_rescale_ts(p, c->time_base, st->time_base);
        p->stream_index = st->index;
        /* This call takes over the packet's data and leaves p blank, so the same packet can be
           used for the next round. */
        if (av_interleaved_write_frame(out, p) < 0) die("write_frame");
    }
    av_packet_free(&p);
}

/* Converts to BT.601 with limited range, where luma runs from 16 to 235 and chroma is centred on
   128. Red (255, 0, 0) gives y = 81, u = 90 and v = 240. */
static void rgb_to_yuv(const unsigned char* rgb, int* y, int* u, int* v) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    *y = (int)lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0);
    *u = (int)lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0);
    *v = (int)lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0);
}

/* Writes one MP4 file. audio and video switch the two streams on, and frames may be 0. The video
   encoder is opened even for sound alone, because the picture buffer below takes its format from
   it; without a stream nothing is sent to it. */
static void encode(const char* path, int width, int height, int frames, int fps, int gop, int audio, int video) {
    AVFormatContext* out = NULL;
    if (avformat_alloc_output_context2(&out, NULL, "mp4", path) < 0) die("output");
    out->flags |= AVFMT_FLAG_BITEXACT;

    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!vcodec) die("no MPEG-4 encoder");
    AVStream* vs = video ? avformat_new_stream(out, NULL) : NULL;
    AVCodecContext* vc = avcodec_alloc_context3(vcodec);
    vc->width = width;
    vc->height = height;
    /* With a tick of one frame, the frame index can serve as the time stamp. */
    vc->time_base = (AVRational){1, fps};
    vc->framerate = (AVRational){fps, 1};
    vc->gop_size = gop;
    /* Without B-frames, packets leave the encoder in display order. */
    vc->max_b_frames = 0;
    vc->pix_fmt = AV_PIX_FMT_YUV420P;
    vc->thread_count = 1;
    /* QSCALE asks for a fixed quantiser in place of a bit rate; the value below is given in lambda
       units, hence the factor FF_QP2LAMBDA. */
    vc->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    vc->global_quality = FF_QP2LAMBDA * 2;
    /* MP4 keeps the codec's headers in the container. The encoder has to know this before it is
       opened, because it creates them then. */
    if (out->oformat->flags & AVFMT_GLOBALHEADER) vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(vc, vcodec, NULL) < 0) die("open video encoder");
    if (vs) {
        /* Copied after opening, so that the headers made by the encoder are included. */
        avcodec_parameters_from_context(vs->codecpar, vc);
        vs->time_base = vc->time_base;
    }

    AVStream* as = NULL;
    AVCodecContext* ac = NULL;
    if (audio) {
        const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!acodec) die("no AAC encoder");
        as = avformat_new_stream(out, NULL);
        ac = avcodec_alloc_context3(acodec);
        ac->sample_rate = 44100;
        ac->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&ac->ch_layout, 1);
        ac->bit_rate = 96000;
        /* One tick is one sample, so the running sample number is the time stamp. */
        ac->time_base = (AVRational){1, 44100};
        ac->flags |= AV_CODEC_FLAG_BITEXACT;
        if (out->oformat->flags & AVFMT_GLOBALHEADER) ac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(ac, acodec, NULL) < 0) die("open audio encoder");
        avcodec_parameters_from_context(as->codecpar, ac);
        as->time_base = ac->time_base;
    }
    if (avio_open(&out->pb, path, AVIO_FLAG_WRITE) < 0) die("open file");
    if (avformat_write_header(out, NULL) < 0) die("header");

    AVFrame* f = av_frame_alloc();
    f->format = vc->pix_fmt;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 0) < 0) die("frame");
    AVFrame* a = NULL;
    int64_t sample = 0;
    const int64_t samples = (int64_t)frames * 44100 / fps;
    if (ac) {
        a = av_frame_alloc();
        a->format = ac->sample_fmt;
        /* The encoder sets its frame size when it is opened and expects that many samples in a
           frame. */
        a->nb_samples = ac->frame_size;
        av_channel_layout_copy(&a->ch_layout, &ac->ch_layout);
        if (av_frame_get_buffer(a, 0) < 0) die("audio frame");
    }
    for (int i = 0; i < frames; ++i) {
        int y, u, v;
        rgb_to_yuv(kColours[i % 20], &y, &u, &v);
        /* The encoder may still hold a reference to the last picture; this gives the frame a
           buffer of its own before it is overwritten. */
        av_frame_make_writable(f);
        /* A row in memory can be longer than the picture is wide, so rows are filled one by one
           using linesize. */
        for (int row = 0; row < height; ++row) memset(f->data[0] + row * f->linesize[0], y, (size_t)width);
        /* In 4:2:0 the two chroma planes have half the width and half the height: 32 x 24 for a 64
           x 48 picture. */
        for (int row = 0; row < height / 2; ++row) {
            memset(f->data[1] + row * f->linesize[1], u, (size_t)width / 2);
            memset(f->data[2] + row * f->linesize[2], v, (size_t)width / 2);
        }
        f->pts = i;
        f->quality = vc->global_quality;
        if (vs) drain(out, vc, vs, f);
        /* The sound up to the end of this frame. */
        while (ac && sample < (int64_t)(i + 1) * 44100 / fps && sample < samples) {
            av_frame_make_writable(a);
            float* s = (float*)a->data[0];
            /* The phase comes from the running sample number, so the tone continues without a jump
               between audio frames. */
            for (int k = 0; k < a->nb_samples; ++k)
                s[k] = (float)(0.5 * sin(2.0 * M_PI * 440.0 * (double)(sample + k) / 44100.0));
            a->pts = sample;
            /* Sound advances in whole encoder frames and can run past the picture: at 10 frames
               per second a picture lasts 4410 samples, and with 1024 samples a frame the first one
               gets 5 * 1024 = 5120. */
            sample += a->nb_samples;
            drain(out, ac, as, a);
        }
    }
    /* The encoders are emptied before the trailer, since packets written after it would be missing
       from the index. */
    if (vs) drain(out, vc, vs, NULL);
    if (ac) drain(out, ac, as, NULL);
    av_write_trailer(out);
    avio_closep(&out->pb);
    av_frame_free(&f);
    /* a is null for a clip without sound, as is ac below; both free functions accept that. */
    av_frame_free(&a);
    avcodec_free_context(&vc);
    avcodec_free_context(&ac);
    avformat_free_context(out);
}

/* Reads a whole file and returns a buffer that the caller frees; the length is found by seeking to
   the end and is stored in size. */
static unsigned char* slurp(const char* path, long* size) {
    FILE* in = fopen(path, "rb");
    if (!in) die("read back");
    fseek(in, 0, SEEK_END);
    *size = ftell(in);
    fseek(in, 0, SEEK_SET);
    unsigned char* bytes = malloc((size_t)*size);
    if (!bytes || fread(bytes, 1, (size_t)*size, in) != (size_t)*size) die("read back");
    fclose(in);
    return bytes;
}

static void spit(const char* path, const unsigned char* bytes, long size) {
    FILE* out = fopen(path, "wb");
    if (!out || fwrite(bytes, 1, (size_t)size, out) != (size_t)size) die("write");
    fclose(out);
}

int main(int argc, char** argv) {
    if (argc != 2) die("usage: encode_video FOLDER");
    char path[4096], other[4096];
    av_log_set_level(AV_LOG_ERROR);
    snprintf(path, sizeof path, "%s/clip.mp4", argv[1]);
    encode(path, 64, 48, 20, 10, 5, 1, 1);
    snprintf(other, sizeof other, "%s/silent.mp4", argv[1]);
    encode(other, 64, 48, 20, 10, 5, 0, 1);
    snprintf(other, sizeof other, "%s/sound_only.mp4", argv[1]);
    encode(other, 64, 48, 20, 10, 5, 1, 0);
    snprintf(other, sizeof other, "%s/empty.mp4", argv[1]);
    encode(other, 64, 48, 0, 10, 5, 0, 1);

    long size = 0;
    /* path still names clip.mp4, because the later names were put into other. */
    unsigned char* bytes = slurp(path, &size);
    snprintf(other, sizeof other, "%s/truncated.mp4", argv[1]);
    /* Saved before the loop below changes the same buffer, so this copy is cut short but otherwise
       equal to the clip. */
    spit(other, bytes, size * 6 / 10);
    /* The data box sits after the header boxes; its middle third is overwritten. */
    for (long i = size / 3; i < size * 2 / 3; i += 7) bytes[i] = (unsigned char)(i * 31);
    snprintf(other, sizeof other, "%s/damaged.mp4", argv[1]);
    /* The length is unchanged and just one byte in seven of the middle third was replaced, so both
       ends of the file stay as they were. */
    spit(other, bytes, size);
    free(bytes);

    snprintf(other, sizeof other, "%s/hd.mp4", argv[1]);
    encode(other, 1280, 720, 90, 30, 30, 0, 1);
    return 0;
}
