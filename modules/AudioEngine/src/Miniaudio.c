/* The one compiled copy of miniaudio and of its libvorbisfile decoding source. Ogg Vorbis goes
   through libvorbisfile only: the stb_vorbis copy is never built. */
#define MA_NO_VORBIS
#define MA_NO_FLAC
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
#include <miniaudio_libvorbis.h>
