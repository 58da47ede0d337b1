// A libFuzzer entry point for one image decoder, chosen by TOVARIN_IMAGE_FUZZ_TARGET.

#include "ImageFuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tovarin::image_loader::fuzz::TOVARIN_IMAGE_FUZZ_TARGET(data, size);
    return 0;
}
