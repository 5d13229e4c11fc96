// Image decoding: encoded images in memory (PNG, JPEG, GIF and the QOI-like format, plain or packed
// with bzip2) turned into 32-bit pixels whose bytes are red, green, blue, alpha, rows top to bottom;
// the 2 x 2 box filter that halves images for the global texture scale; and the decoding jobs the
// texture load manager runs on the job workers.
//
// Every decoder reads untrusted bytes: it never reads past the data it is given, refuses images
// larger than Image_MaxPixels, and reports a damaged image as null (with -1 x -1 where it gives a
// size), never by ending the process.
#pragma once
#include <cstdint>

struct TextureObject;

// The global texture scale (1, 2, 4, 8 ...): PNG texture pages are halved while it is above 1.
extern int32_t g_TextureGlobalScale;

// The largest image (width x height) a decoder accepts: a header may claim any size, and the
// pixels are allocated before the data are read. 16384 x 16384 unless lowered (the fuzz harness).
int64_t Image_MaxPixels();
void Image_SetMaxPixels(int64_t pixels);
// Images a game loads while it runs (sprites from files and downloads) are held as bitmaps and
// textures at once, on a device: 8192 x 8192 pixels (256 MB as RGBA) at most, or Image_MaxPixels
// when that is lower.
int64_t Image_RuntimeMaxPixels();
// Whether a header's size may be decoded from `length` bytes under `maxPixels` (0: Image_MaxPixels).
// Besides the limit, the size is tied to the data: no image of these formats describes more than
// kImagePixelsPerByte pixels with each byte (deflate stays near 1032 : 1 on bytes, so a 1-bit PNG
// near 8256 pixels a byte; Huffman-coded JPEG needs a bit per block; LZW a code per 4096 pixels),
// beyond which only a forged header, a GIF screen around a small frame or an arithmetic-coded
// JPEG of nothing goes. Images up to kImageFloorPixels are always allowed, whatever their length.
constexpr int64_t kImagePixelsPerByte = 16384;
constexpr int64_t kImageFloorPixels = int64_t(2048) * 2048;
// A refused size is told on the console as "WHO :: a W x H image is refused: REASON" (nothing when
// who is null).
bool Image_SizeFits(int64_t width, int64_t height, uint32_t length, int64_t maxPixels, const char* who);

// ---- PNG (libpng) ---------------------------------------------------------------------------------
// Reads the PNG header of a texture object's source into its width and height (format 6).
bool getTextureInfo(TextureObject* texture);
// True and the size, or false with -1 and -1.
bool GetPNGSize(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height);
// The decoded PNG slot: one image at a time. While the slot holds an image, that image is what
// every call returns (new data are ignored): callers free it with FreePNGFile before the next.
// May scale: halved as the global texture scale asks. Null with -1 x -1 on failure.
uint8_t* DecodePNG(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height, bool mayScale);
void FreePNGFile();
// A fresh buffer of the whole image (not the slot), freed with MM_Free; null on failure. maxPixels
// lowers the size limit (0: Image_MaxPixels), as for the JPEG and GIF readers.
uint8_t* DecodePNGToBuffer(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height,
                           int64_t maxPixels = 0);

// ---- the QOI-like format ("fioq", bzip2-packed "2zoq") ----------------------------------------------
constexpr uint32_t kQOIFMagic = 0x716F6966u;    // "fioq" read little-endian
constexpr uint32_t kQOIFPacked = 0x716F7A32u;   // "2zoq"
// A new pixel buffer (free with FreeQOIF), or null: wrong magic, a header shorter than 12 bytes, a
// size of 0, a damaged bzip2 stream, packed contents that are not a "fioq" image of the same size or
// not of the declared length, or a stream that ends before width x height pixels.
uint8_t* DecodeQOIF(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height);
void FreeQOIF(uint8_t* pixels);
// Width and height from the (outer) header; false with 0 x 0 for data that are no QOI-like image.
bool GetQOIFSize(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height);

// ---- JPEG (libjpeg's 6b interface) and GIF (giflib) ----------------------------------------------
// A JPEG that libjpeg finds damaged (data that end early, a segment cut short, bad codes, extraneous
// bytes, a broken progression) gives null: it stops at the first such warning rather than decoding
// grey for the rest of a picture its header may have made huge.
uint8_t* ReadJPEG(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height, int64_t maxPixels = 0);
// The first frame on the logical screen: outside the frame, and where the raster is the transparent
// index or past the colour map, pixels are transparent (0, 0, 0, 0).
uint8_t* ReadGIF(const uint8_t* data, uint32_t length, int32_t* width, int32_t* height, int64_t maxPixels = 0);

// ---- resampling -----------------------------------------------------------------------------------
// Each destination pixel averages a 2 x 2 block of the source at the fixed-point step; destination
// may equal source (halving in place). A source of one row or column repeats its edge pixel.
void DownsampleImage(int32_t newWidth, int32_t newHeight, uint8_t* destination, int32_t width, int32_t height,
                     const uint8_t* source);

// ---- decoding jobs ----------------------------------------------------------------------------------
// Called on the worker: the pixels (null on failure, with -1 x -1) belong to the receiver, which
// frees them with MM_Free.
using ImageDecodedCallback = void (*)(uint8_t* pixels, int32_t width, int32_t height, void* user);
// False when data, length or completion are missing or no job could be queued. The data must stay
// alive until the completion has run.
bool DecodePNGAsync(const uint8_t* data, uint32_t length, ImageDecodedCallback completion, void* user, bool mayScale);
// QOI-like images are never scaled: mayScale is ignored.
bool DecodeQOIFAsync(const uint8_t* data, uint32_t length, ImageDecodedCallback completion, void* user, bool mayScale);
