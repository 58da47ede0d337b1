#pragma once

// Why a texture-source upload left the GPU road for CPU pixels: the source model's reasons.

#include "tovarin/webgl/TextureSource.h"
