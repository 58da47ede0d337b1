// Built where no Basis Universal transcoder is available: every Basis payload is refused.

#include "BasisTranscode.h"

namespace ktxcpu {

ktx_error_code_e transcodeBasis(KtxTexture&, std::uint32_t, bool, ktx_transcode_fmt_e) { return KTX_LIBRARY_NOT_LINKED; }

} // namespace ktxcpu
