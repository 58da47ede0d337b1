/* miniaudio's single-header implementation, compiled once for the whole executable. */
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
