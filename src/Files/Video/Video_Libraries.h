// The media libraries the video decoder opens when the first video is, by SONAME: the major versions
// the headers describe, as another major version lays its structures out differently.
#pragma once

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>
}

inline constexpr char kAvUtilLibrary[] = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
inline constexpr char kSwResampleLibrary[] = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);
inline constexpr char kSwScaleLibrary[] = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
inline constexpr char kAvCodecLibrary[] = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
inline constexpr char kAvFormatLibrary[] = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
