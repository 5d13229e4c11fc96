/* Writes the Ogg Vorbis fixtures the tests and benchmarks read: generated signals encoded with the
 * reference encoder. Only this build-time tool links the encoder; the run-time and the tests link
 * the integer decoder, which exports the same names.
 *
 *   encode_vorbis DIR   writes DIR/mono22050.ogg, stereo44100.ogg, short_mono.ogg, stereo1000.ogg
 *                       six44100.ogg, and stereo48000.ogg and mono48000.ogg (1 s each, at the
 *                       rate vantle --audio wav:FILE renders)
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vorbis/vorbisenc.h>

#define PI 3.14159265358979323846

/* Sample c of frame i of a signal: a different tone per channel with a slow swell, so a stream that
 * skips, repeats or swaps a block does not match the reference decode. */
static float Signal(long i, int c, long rate) {
    const double t = (double)i / (double)rate;
    const double tone = 220.0 * (c + 1) + 37.0 * c;
    const double swell = 0.5 + 0.3 * sin(2 * PI * 0.7 * t + c);
    return (float)(swell * sin(2 * PI * tone * t));
}

static int Encode(const char* dir, const char* name, int channels, long rate, long frames) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* out = fopen(path, "wb");
    if (!out) {
        fprintf(stderr, "encode_vorbis: cannot write %s\n", path);
        return 0;
    }
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
        fprintf(stderr, "encode_vorbis: no encoder set-up for %d channels at %ld Hz\n", channels, rate);
        vorbis_info_clear(&vi);
        fclose(out);
        return 0;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x5EED + channels); /* a fixed serial number: the same bytes every build */
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page og;
    while (ogg_stream_flush(&os, &og)) {
        fwrite(og.header, 1, (size_t)og.header_len, out);
        fwrite(og.body, 1, (size_t)og.body_len, out);
    }
    long done = 0;
    int eos = 0;
    while (!eos) {
        const long chunk = frames - done < 1024 ? frames - done : 1024;
        if (chunk > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, (int)chunk);
            for (long i = 0; i < chunk; ++i)
                for (int c = 0; c < channels; ++c) buffer[c][i] = Signal(done + i, c, rate);
            vorbis_analysis_wrote(&vd, (int)chunk);
            done += chunk;
        } else {
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, NULL);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) {
                    fwrite(og.header, 1, (size_t)og.header_len, out);
                    fwrite(og.body, 1, (size_t)og.body_len, out);
                    if (ogg_page_eos(&og)) eos = 1;
                }
            }
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    const int ok = fclose(out) == 0;
    if (!ok) fprintf(stderr, "encode_vorbis: cannot write %s\n", path);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: encode_vorbis DIR\n");
        return 2;
    }
    const char* dir = argv[1];
    int ok = 1;
    ok &= Encode(dir, "mono22050.ogg", 1, 22050, 3 * 22050);
    ok &= Encode(dir, "stereo44100.ogg", 2, 44100, 3 * 44100);
    ok &= Encode(dir, "short_mono.ogg", 1, 22050, 6615);
    ok &= Encode(dir, "stereo1000.ogg", 2, 44100, 1000);
    ok &= Encode(dir, "six44100.ogg", 6, 44100, 22050);
    ok &= Encode(dir, "stereo48000.ogg", 2, 48000, 48000);
    ok &= Encode(dir, "mono48000.ogg", 1, 48000, 48000);
    return ok ? 0 : 1;
}
