#include "tovarin/asset_decoders/AssetDecodersHostModule.h"

#include "AssetDecodersDetail.h"

#include "tovarin/js_runtime/Realm.h"

#include <string>

namespace tovarin::asset_decoders {
namespace {

// The registry refuses an install without a state, although this module keeps nothing per realm.
class State final : public js_runtime::HostModuleState {};

} // namespace

namespace detail {

void fail(js_runtime::NativeErrorKind kind, std::string_view code, std::string_view message) {
    std::string text = "AssetDecoders.meshopt: ";
    text.append(code).append(": ").append(message);
    throw js_runtime::NativeError(kind, text);
}

void failInvalidArgument(std::string_view message) {
    fail(js_runtime::NativeErrorKind::TypeError, "INVALID_ARGUMENT", message);
}

void throwTranscodeError(std::string_view message) {
    std::string text = "AssetDecoders.ktx2: TRANSCODE_FAILED: ";
    text.append(message);
    throw js_runtime::NativeError(js_runtime::NativeErrorKind::Error, text);
}

} // namespace detail

std::unique_ptr<js_runtime::HostModuleState> AssetDecodersHostModule::install(js_runtime::Realm& realm) const {
    js_runtime::ValueHandle global = realm.createObject();
    realm.setProperty(global, "version", 1);
    realm.setProperty(global, "meshopt", detail::makeMeshoptDecoder(realm));
    realm.setProperty(global, "ktx2", detail::makeKtx2Decoder(realm));
    realm.setGlobal("__tovarinAssetDecoders", global);
    return std::make_unique<State>();
}

void AssetDecodersHostModule::teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const {}

} // namespace tovarin::asset_decoders
