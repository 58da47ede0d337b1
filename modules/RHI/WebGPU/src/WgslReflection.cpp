#include "rhi/WgslReflection.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cstddef>
#include <optional>
#include <string>

namespace rhi {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isIdentifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdentifierChar(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool containsCaseInsensitive(std::string_view text, std::string_view needle) {
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered.find(needle) != std::string::npos;
}

// A scanning position in the comment-free source.
struct Cursor {
    std::string_view text;
    std::size_t index = 0;

    bool atEnd() const { return index >= text.size(); }
    char peek() const { return atEnd() ? '\0' : text[index]; }

    void skipBlanks() {
        while (!atEnd() && isBlank(text[index])) ++index;
    }

    bool consume(char expected) {
        skipBlanks();
        if (atEnd() || text[index] != expected) return false;
        ++index;
        return true;
    }

    std::string_view readIdentifier() {
        skipBlanks();
        if (atEnd() || !isIdentifierStart(text[index])) return {};
        const std::size_t start = index;
        while (!atEnd() && isIdentifierChar(text[index])) ++index;
        return text.substr(start, index - start);
    }

    // A decimal literal of at most 32 bits with an optional "u" or "i" suffix.
    std::optional<std::uint32_t> readNumber() {
        skipBlanks();
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (!atEnd() && isDigit(text[index])) {
            value = value * 10 + static_cast<std::uint64_t>(text[index] - '0');
            if (value > 0xFFFFFFFFu) return std::nullopt;
            ++index;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        if (peek() == 'u' || peek() == 'i') ++index;
        return static_cast<std::uint32_t>(value);
    }

    // At an opening bracket: steps past the bracket that balances it (or to the end).
    void skipBalanced(char open, char close) {
        int depth = 0;
        while (!atEnd()) {
            const char c = text[index++];
            if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                return;
            }
        }
    }
};

// Comments become blanks; block comments keep their line feeds and do not nest.
std::string blankComments(std::string_view source) {
    std::string text(source);
    std::size_t i = 0;
    while (i + 1 < text.size()) {
        if (text[i] == '/' && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') text[i++] = ' ';
        } else if (text[i] == '/' && text[i + 1] == '*') {
            const std::size_t close = text.find("*/", i + 2);
            const std::size_t end = close == std::string::npos ? text.size() : close + 2;
            for (; i < end; ++i) {
                if (text[i] != '\n') text[i] = ' ';
            }
        } else {
            ++i;
        }
    }
    return text;
}

struct WgslTextureType {
    std::string_view name;
    std::uint32_t viewDimension;
    bool depth;
    bool multisampled;
    bool storage;
};

constexpr WgslTextureType kTextureTypes[] = {
    {"texture_1d", ShaderReflection::kView1D, false, false, false},
    {"texture_2d", ShaderReflection::kView2D, false, false, false},
    {"texture_2d_array", ShaderReflection::kView2DArray, false, false, false},
    {"texture_3d", ShaderReflection::kView3D, false, false, false},
    {"texture_cube", ShaderReflection::kViewCube, false, false, false},
    {"texture_cube_array", ShaderReflection::kViewCubeArray, false, false, false},
    {"texture_multisampled_2d", ShaderReflection::kView2D, false, true, false},
    {"texture_depth_2d", ShaderReflection::kView2D, true, false, false},
    {"texture_depth_2d_array", ShaderReflection::kView2DArray, true, false, false},
    {"texture_depth_cube", ShaderReflection::kViewCube, true, false, false},
    {"texture_depth_cube_array", ShaderReflection::kViewCubeArray, true, false, false},
    {"texture_depth_multisampled_2d", ShaderReflection::kView2D, true, true, false},
    {"texture_storage_1d", ShaderReflection::kView1D, false, false, true},
    {"texture_storage_2d", ShaderReflection::kView2D, false, false, true},
    {"texture_storage_2d_array", ShaderReflection::kView2DArray, false, false, true},
    {"texture_storage_3d", ShaderReflection::kView3D, false, false, true},
};

const WgslTextureType* classifyTextureType(std::string_view name) {
    for (const WgslTextureType& type : kTextureTypes) {
        if (type.name == name) return &type;
    }
    return nullptr;
}

struct StorageFormat {
    std::string_view name;
    WGPUTextureFormat format;
};

constexpr StorageFormat kStorageFormats[] = {
    {"rgba8unorm", WGPUTextureFormat_RGBA8Unorm},     {"rgba8snorm", WGPUTextureFormat_RGBA8Snorm},
    {"rgba8uint", WGPUTextureFormat_RGBA8Uint},       {"rgba8sint", WGPUTextureFormat_RGBA8Sint},
    {"rgba16uint", WGPUTextureFormat_RGBA16Uint},     {"rgba16sint", WGPUTextureFormat_RGBA16Sint},
    {"rgba16float", WGPUTextureFormat_RGBA16Float},   {"r32float", WGPUTextureFormat_R32Float},
    {"r32uint", WGPUTextureFormat_R32Uint},           {"r32sint", WGPUTextureFormat_R32Sint},
    {"rg32float", WGPUTextureFormat_RG32Float},       {"rg32uint", WGPUTextureFormat_RG32Uint},
    {"rg32sint", WGPUTextureFormat_RG32Sint},         {"rgba32float", WGPUTextureFormat_RGBA32Float},
    {"rgba32uint", WGPUTextureFormat_RGBA32Uint},     {"rgba32sint", WGPUTextureFormat_RGBA32Sint},
    {"rg11b10ufloat", WGPUTextureFormat_RG11B10Ufloat}, {"rgb10a2unorm", WGPUTextureFormat_RGB10A2Unorm},
};

std::optional<WGPUTextureFormat> storageFormat(std::string_view name) {
    for (const StorageFormat& entry : kStorageFormats) {
        if (entry.name == name) return entry.format;
    }
    return std::nullopt;
}

std::optional<WGPUStorageTextureAccess> storageAccess(std::string_view name) {
    if (name == "read") return WGPUStorageTextureAccess_ReadOnly;
    if (name == "write") return WGPUStorageTextureAccess_WriteOnly;
    if (name == "read_write") return WGPUStorageTextureAccess_ReadWrite;
    return std::nullopt;
}

using Failure = std::optional<std::string>;

// One accumulate call: a single pass over the comment-free copy.
class StageScan {
public:
    StageScan(ShaderReflection& reflection, ShaderStages stages, std::string_view text)
        : reflection_(reflection), stages_(stages), cursor_{text} {}

    Failure run() {
        while (true) {
            cursor_.skipBlanks();
            if (cursor_.atEnd()) return std::nullopt;
            const char c = cursor_.peek();
            if (c == '@') {
                ++cursor_.index;
                if (Failure failure = attribute(cursor_.readIdentifier())) return failure;
            } else if (isIdentifierStart(c)) {
                const std::string_view word = cursor_.readIdentifier();
                if (word == "var" && group_ && binding_) {
                    Failure failure = declareResource(*group_, *binding_);
                    group_.reset();
                    binding_.reset();
                    if (failure) return failure;
                } else if (word == "fn" || word == "struct" || word == "const" || word == "override") {
                    group_.reset();
                    binding_.reset();
                }
            } else {
                ++cursor_.index;
            }
        }
    }

private:
    Failure attribute(std::string_view name) {
        if (name == "group" || name == "binding") {
            std::optional<std::uint32_t> value;
            if (cursor_.consume('(')) value = cursor_.readNumber();
            if (!value || !cursor_.consume(')')) return fmt::format("malformed @{} attribute", name);
            (name == "group" ? group_ : binding_) = *value;
            return std::nullopt;
        }
        if (name == "workgroup_size") return workgroupSize();
        // Any other attribute (builtin, location, id, ...) neither sets nor clears the pending slot.
        cursor_.skipBlanks();
        if (cursor_.peek() == '(') cursor_.skipBalanced('(', ')');
        return std::nullopt;
    }

    Failure workgroupSize() {
        if (!cursor_.consume('(')) return std::string("malformed @workgroup_size");
        glm::uvec3 size{1, 1, 1};
        for (int i = 0; i < 3; ++i) {
            const std::optional<std::uint32_t> value = cursor_.readNumber();
            if (!value) {
                return std::string("@workgroup_size arguments must reduce to integer literals "
                                   "(object-macros are substituted before the scan)");
            }
            size[i] = *value;
            if (!cursor_.consume(',')) break;
            // AD-HOC: WGSL allows a trailing comma after any argument, not only the third.
            cursor_.skipBlanks();
            if (cursor_.peek() == ')') break;
        }
        if (!cursor_.consume(')')) return std::string("malformed @workgroup_size");
        reflection_.workgroupSize = size;
        reflection_.hasWorkgroupSize = true;
        return std::nullopt;
    }

    Failure declareResource(std::uint32_t group, std::uint32_t binding) {
        // 1. The set limit.
        if (group >= ShaderReflection::kMaxSets) {
            return fmt::format("@group({}) exceeds the {}-set limit", group, ShaderReflection::kMaxSets);
        }
        // 2. The address space and access, when templated.
        std::string_view addressSpace;
        std::string_view access;
        if (cursor_.consume('<')) {
            addressSpace = cursor_.readIdentifier();
            if (cursor_.consume(',')) access = cursor_.readIdentifier();
            if (addressSpace.empty() || !cursor_.consume('>')) return std::string("malformed var address-space template");
        }
        // 3. The name.
        const std::string_view name = cursor_.readIdentifier();
        if (name.empty() || !cursor_.consume(':')) {
            return fmt::format("malformed resource declaration at @group({}) @binding({})", group, binding);
        }
        // 4. The type and its first two template arguments.
        const std::string_view type = cursor_.readIdentifier();
        std::string_view firstArgument;
        std::string_view secondArgument;
        if (cursor_.consume('<')) {
            firstArgument = cursor_.readIdentifier();
            if (cursor_.consume(',')) secondArgument = cursor_.readIdentifier();
            skipTemplateRest();
        }
        // 5. The kind.
        ShaderReflection::Descriptor descriptor;
        descriptor.stages = stages_;
        if (Failure failure = classify(descriptor, group, binding, addressSpace, access, name, type, firstArgument,
                                       secondArgument)) {
            return failure;
        }
        // 6. Merge with what other stages declared there.
        return insert(group, binding, descriptor);
    }

    // Inside a template after its leading arguments: steps past the ">" that closes it.
    void skipTemplateRest() {
        int depth = 1;
        while (!cursor_.atEnd()) {
            const char c = cursor_.text[cursor_.index++];
            if (c == '<') {
                ++depth;
            } else if (c == '>' && --depth == 0) {
                return;
            }
        }
    }

    static Failure classify(ShaderReflection::Descriptor& d, std::uint32_t group, std::uint32_t binding,
                            std::string_view addressSpace, std::string_view access, std::string_view name,
                            std::string_view type, std::string_view firstArgument, std::string_view secondArgument) {
        const bool pushDataSlot =
            group == ShaderReflection::kPushDataSet && binding == ShaderReflection::kPushDataBinding;
        if (!addressSpace.empty()) {
            if (addressSpace == "uniform") {
                d.kind = DescriptorKind::UniformBuffer;
            } else if (addressSpace == "storage" && access == "read") {
                d.kind = pushDataSlot ? DescriptorKind::PushData : DescriptorKind::ReadOnlyStorageBuffer;
            } else if (addressSpace == "storage" && access.empty() && !pushDataSlot) {
                // AD-HOC: WGSL's default storage access is read; a read-write layout entry for it
                // makes the library refuse the pipeline. The push-data slot still wants the
                // explicit spelling.
                d.kind = DescriptorKind::ReadOnlyStorageBuffer;
            } else if (addressSpace == "storage") {
                if (pushDataSlot) {
                    return fmt::format("the reserved push-data slot (group {}, binding {}) must be var<storage, read>",
                                       ShaderReflection::kPushDataSet, ShaderReflection::kPushDataBinding);
                }
                d.kind = DescriptorKind::StorageBuffer;
            } else {
                return fmt::format("resource '{}' has unsupported address space '{}'", name, addressSpace);
            }
            return std::nullopt;
        }
        if (type == "sampler_comparison") {
            d.kind = DescriptorKind::ComparisonSampler;
            return std::nullopt;
        }
        if (type == "sampler") {
            const bool nonFiltering = containsCaseInsensitive(name, "depth") || containsCaseInsensitive(name, "point") ||
                                      containsCaseInsensitive(name, "nearest");
            d.kind = nonFiltering ? DescriptorKind::NonFilteringSampler : DescriptorKind::Sampler;
            return std::nullopt;
        }
        const WgslTextureType* texture = classifyTextureType(type);
        if (texture == nullptr) return fmt::format("resource '{}' has unsupported type '{}'", name, type);
        d.viewDimension = texture->viewDimension;
        if (texture->storage) {
            const std::optional<WGPUTextureFormat> format = storageFormat(firstArgument);
            if (!format) return fmt::format("storage texture '{}' has unsupported format '{}'", name, firstArgument);
            const std::optional<WGPUStorageTextureAccess> textureAccess = storageAccess(secondArgument);
            if (!textureAccess) {
                return fmt::format("storage texture '{}' has unsupported access '{}'", name, secondArgument);
            }
            d.kind = DescriptorKind::StorageImage;
            d.storageFormat = *format;
            d.storageAccess = *textureAccess;
            return std::nullopt;
        }
        d.kind = DescriptorKind::SampledImage;
        d.multisampled = texture->multisampled;
        if (texture->depth) {
            d.sampleType = ShaderReflection::kSampleDepth;
        } else if (firstArgument == "i32") {
            d.sampleType = ShaderReflection::kSampleSint;
        } else if (firstArgument == "u32") {
            d.sampleType = ShaderReflection::kSampleUint;
        } else if (firstArgument == "f32") {
            // AD-HOC: multisampled float textures cannot be filtered, and the library refuses a
            // filterable layout entry for them.
            d.sampleType = texture->multisampled || containsCaseInsensitive(name, "depth")
                               ? ShaderReflection::kSampleUnfilterableFloat
                               : ShaderReflection::kSampleFloat;
        } else {
            return fmt::format("texture '{}' has unsupported sample type '{}'", name, firstArgument);
        }
        return std::nullopt;
    }

    // Whether a plain sampler met again in a later stage is the one an earlier stage's pairing
    // already turned into a non-filtering sampler.
    static bool isPairedSampler(const std::unordered_map<std::uint32_t, ShaderReflection::Descriptor>& set,
                                std::uint32_t binding, DescriptorKind existing) {
        if (existing != DescriptorKind::NonFilteringSampler || binding < ShaderReflection::kSamplerBindingOffset) {
            return false;
        }
        const auto partner = set.find(binding - ShaderReflection::kSamplerBindingOffset);
        return partner != set.end() && (partner->second.sampleType == ShaderReflection::kSampleDepth ||
                                        partner->second.sampleType == ShaderReflection::kSampleUnfilterableFloat);
    }

    Failure insert(std::uint32_t group, std::uint32_t binding, const ShaderReflection::Descriptor& descriptor) {
        auto& set = reflection_.descriptorSets[group];
        const auto found = set.find(binding);
        if (found == set.end()) {
            set.emplace(binding, descriptor);
        } else {
            ShaderReflection::Descriptor& existing = found->second;
            // AD-HOC: a sampler the pairing has already changed would otherwise conflict with the
            // same declaration in the next stage.
            const bool samePairedSampler =
                descriptor.kind == DescriptorKind::Sampler && isPairedSampler(set, binding, existing.kind);
            if (existing.kind != descriptor.kind && !samePairedSampler) {
                return fmt::format("conflicting declarations at (set {}, binding {}) across stages", group, binding);
            }
            existing.stages |= descriptor.stages;
        }
        if (descriptor.kind == DescriptorKind::PushData) {
            reflection_.pushConstantRanges.push_back(PushConstantRange{stages_, 0, ShaderReflection::kPushDataBytes});
        }
        return std::nullopt;
    }

    ShaderReflection& reflection_;
    ShaderStages stages_;
    Cursor cursor_;
    std::optional<std::uint32_t> group_;
    std::optional<std::uint32_t> binding_;
};

Failure scanStage(ShaderReflection& reflection, ShaderStages stages, std::string_view source) {
    // 1. Comments cannot declare anything.
    const std::string text = blankComments(source);
    // 2. Push constants have one spelling only.
    if (text.find("var<immediate>") != std::string::npos || text.find("var<push_constant>") != std::string::npos) {
        return std::string("push-constant address spaces are not part of the authoring model; use the reserved "
                           "PushData block");
    }
    // 3. The declarations.
    if (Failure failure = StageScan(reflection, stages, text).run()) return failure;
    // 4. Compute dispatches are sized from the work-group size.
    if (hasAnyStage(stages, ShaderStages::Compute) && !reflection.hasWorkgroupSize) {
        return std::string("compute module has no @workgroup_size (dispatch math needs it)");
    }
    return std::nullopt;
}

} // namespace

bool ShaderReflection::accumulate(ShaderStages stages, std::string_view wgslSource) {
    if (Failure failure = scanStage(*this, stages, wgslSource)) {
        spdlog::error("WGSL scan: {}", *failure);
        return false;
    }
    applySamplerPairing();
    return true;
}

void ShaderReflection::applySamplerPairing() {
    for (auto& set : descriptorSets) {
        for (auto& [binding, descriptor] : set) {
            if (descriptor.kind != DescriptorKind::Sampler || binding < kSamplerBindingOffset) continue;
            const auto partner = set.find(binding - kSamplerBindingOffset);
            if (partner == set.end()) continue;
            // AD-HOC: a WGSL `sampler` never matches a comparison layout entry, so a plain sampler
            // beside a depth texture is non-filtering (depth textures cannot be filtered); only
            // `sampler_comparison` declares a comparison sampler.
            if (partner->second.sampleType == kSampleDepth || partner->second.sampleType == kSampleUnfilterableFloat) {
                descriptor.kind = DescriptorKind::NonFilteringSampler;
            }
        }
    }
}

} // namespace rhi
