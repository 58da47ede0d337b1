// The command tape over a live session: a scene drawn with the tape on and off gives the pixels
// Dawn for Node gives and the same counts, and batches are decoded and refused as documented.

#include "BindingTestSupport.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <map>

namespace tovarin::webgpu::testing {
namespace {

using Word = BindingTapeControl::Word;

std::map<std::string, WebGpuOperationTelemetry> rows(const WebGpuBinding& binding) {
    std::map<std::string, WebGpuOperationTelemetry> out;
    for (const WebGpuOperationTelemetry& row : binding.telemetry()) {
        out[row.name] = row;
    }
    return out;
}

struct SceneResult {
    nlohmann::json pixels;
    std::uint64_t drawCalls = 0;
    std::map<std::string, WebGpuOperationTelemetry> telemetry;
};

class TapeSceneTest : public BindingTest, public ::testing::WithParamInterface<bool> {
protected:
    WebGpuBindingOptions options() const override { return {GetParam(), GetParam()}; }
};

TEST_P(TapeSceneTest, SceneGivesDawnForNodePixelsAndTheSameCountsWithTheTapeOnAndOff) {
    EXPECT_EQ(binding_->tapeInstalled(), GetParam());
    realm_->evaluate(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/tape/scene.js"), "test:scene.js");
    const std::string text = settle("tapeScene(navigator.gpu).then(function (r) { return JSON.stringify(r); })");
    ASSERT_EQ(text.rfind('{', 0), 0u) << text;
    const nlohmann::json expected =
        nlohmann::json::parse(readFile(std::string(TOVARIN_WEBGPU_ORACLE) + "/tape/scene.json"));
    EXPECT_EQ(nlohmann::json::parse(text), expected);

    // Six direct draws and a bundle; every recorded call counted once, as the native call would be.
    EXPECT_EQ(binding_->drawCallCount(), 6u);
    auto telemetry = rows(*binding_);
    EXPECT_EQ(telemetry["GPURenderPassEncoder.draw"].calls, 5u);
    EXPECT_EQ(telemetry["GPURenderPassEncoder.drawIndexed"].calls, 1u);
    EXPECT_EQ(telemetry["GPURenderPassEncoder.setBindGroup"].calls, 6u);
    EXPECT_EQ(telemetry["GPURenderPassEncoder.setScissorRect"].calls, 2u);
    EXPECT_EQ(telemetry["GPUQueue.writeBuffer"].calls, 6u);
    EXPECT_EQ(telemetry["GPUQueue.writeBuffer"].bytes, 48u + 8u + 4u * 32u);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 6u + 2u); // and the bundle's two
    EXPECT_EQ(telemetry["GPURenderBundleEncoder.draw"].calls, 1u);
    EXPECT_EQ(telemetry["GPURenderPassEncoder.executeBundles"].calls, 1u);
    if (GetParam()) {
        EXPECT_GE(telemetry["commandTape.flush"].calls, 1u);
        EXPECT_EQ(telemetry["commandTape.decodedOps"].calls, 22u + 6u);
        EXPECT_EQ(telemetry["commandTape.writes"].calls, 6u);
        EXPECT_EQ(telemetry["commandTape.writes"].bytes, 48u + 8u + 4u * 32u);
        EXPECT_EQ(telemetry.count("commandTape.discardedBatches"), 0u);
    } else {
        EXPECT_EQ(telemetry.count("commandTape.flush"), 0u);
        EXPECT_EQ(telemetry.count("commandTape.writes"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(TapeOnAndOff, TapeSceneTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

class TapeTest : public BindingTest {
protected:
    void SetUp() override {
        BindingTest::SetUp();
        ASSERT_EQ(settle("navigator.gpu.requestAdapter().then(function (a) { return a.requestDevice(); })"
                         ".then(function (d) { globalThis.device = d;"
                         "  globalThis.target = d.createTexture({size: [4, 4], format: 'rgba8unorm', usage: 16});"
                         "  globalThis.encoder = d.createCommandEncoder();"
                         "  globalThis.pass = encoder.beginRenderPass({colorAttachments: [{view: target.createView(),"
                         "    loadOp: 'clear', storeOp: 'store'}]});"
                         "  return 'ok'; })"),
                  "ok");
        control_ = binding_->tapeControlForTesting();
        ASSERT_NE(control_, nullptr);
    }
    // The tape id of the script value `expression`.
    double idOf(std::string_view expression) {
        const std::optional<js_runtime::NativeObjectToken> token =
            realm_->nativeObjectToken(realm_->evaluate(expression, "test:id"));
        EXPECT_TRUE(token.has_value());
        return static_cast<double>(static_cast<std::uint64_t>(token->generation) * 1048576 + token->slot);
    }
    std::int32_t& word(Word w) { return control_->words[w]; }
    std::uint64_t counter(const std::string& name) { return rows(*binding_)[name].calls; }
    // Loads `ops` and drains them through a session boundary.
    void replay(std::vector<double> ops) {
        binding_->loadTapeBatch(ops, {});
        session_->processEvents();
    }

    BindingTapeControl* control_ = nullptr;
};

TEST_F(TapeTest, TapeIdsAreGivenOnlyForLiveWrappersOfTheAskedInterface) {
    realm_->setGlobal("tapeIdOf", binding_->tapeIdFunctionForTesting());
    const double pass = idOf("pass");
    EXPECT_EQ(eval("String(tapeIdOf(pass, 15))"), std::to_string(static_cast<std::uint64_t>(pass)));
    const char* refused[] = {"tapeIdOf(pass)", "tapeIdOf(pass, 15, 0)", "tapeIdOf(pass, '15')", "tapeIdOf(pass, 13)",
                             "tapeIdOf(encoder, 15)", "tapeIdOf({}, 15)", "tapeIdOf(3, 15)"};
    for (const char* call : refused) {
        EXPECT_EQ(eval(std::string("String(") + call + ")"), "undefined") << call;
    }
    // A wrapper in a slot past the twenty bits of a tape id, and a retired pass.
    const std::optional<js_runtime::NativeObjectToken> token = realm_->nativeObjectToken(realm_->evaluate("pass", "t"));
    realm_->setGlobal("far", realm_->wrapNativeObject({token->owner, 1048576, token->generation, token->tag},
                                                      realm_->property(realm_->global("GPURenderPassEncoder"), "prototype"),
                                                      js_runtime::NativeObjectLifetime::Manual));
    EXPECT_EQ(eval("String(tapeIdOf(far, 15))"), "undefined");
    realm_->evaluate("pass.end();", "test:end");
    EXPECT_EQ(eval("String(tapeIdOf(pass, 15))"), "undefined");
}

TEST_F(TapeTest, ADrawRecordReachesTheSessionAsThatDraw) {
    const double pass = idOf("pass");
    replay({9, pass, 5, 3, 1, 0, 0});
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 1u);
    EXPECT_EQ(binding_->drawCallCount(), 1u);
    EXPECT_EQ(counter("commandTape.flush"), 1u);
    EXPECT_EQ(rows(*binding_)["commandTape.flush"].bytes, 7u * 8u);
    EXPECT_EQ(counter("commandTape.decodedOps"), 1u);
}

TEST_F(TapeTest, ScriptCallsAreRecordedAndDrainedBeforeTheNextNativeCall) {
    realm_->evaluate("pass.draw(3); pass.draw(6, 2);", "test:draws");
    EXPECT_EQ(word(Word::PendingOps), 12);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 0u);
    // A native call of the binding replays the batch first.
    realm_->evaluate("pass.setBlendConstant([0, 0, 0, 0]);", "test:native");
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 2u);
    // Arguments the tape cannot take go to the native method, which converts or rejects them.
    EXPECT_EQ(eval("try { pass.draw('3'); String(GPURenderPassEncoder.prototype.draw.length) }"
                   " catch (e) { String(e) }"),
              "1");
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 3u);
    EXPECT_EQ(eval("try { GPURenderPassEncoder.prototype.draw.call(encoder, 3); 'recorded' } catch (e) { String(e) }"),
              "TypeError: Illegal invocation for this WebGPU interface");
}

TEST_F(TapeTest, MalformedBatchesAreDiscardedFromTheBadRecordOnAndCountedOnce) {
    const double pass = idOf("pass");
    const double bad[] = {0, 11, 2.5, std::numeric_limits<double>::quiet_NaN()};
    std::uint64_t discarded = 0;
    for (const double code : bad) {
        const std::uint64_t before = session_->guestRenderTelemetry().drawCalls;
        replay({9, pass, 5, 3, 1, 0, 0, code, 5, 3, 1, 0, 0});
        EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, before + 1) << code;
        EXPECT_EQ(counter("commandTape.discardedBatches"), ++discarded) << code;
    }
    // Operands out of range, truncated records and flags other than 0 or 1.
    const std::vector<std::vector<double>> malformed = {
        {9, pass, 5, 3, 1, 0},          {9, pass, 5, -1, 1, 0, 0},         {9, pass, 5, 4294967296.0, 1, 0, 0},
        {9, pass, 6, 3, 1, 0, 2147483648.0, 0}, {9, pass, 7, 0, 0, 1e39, 1, 0, 1}, {9, pass, 3, 0, pass, 0, 2, 0},
        {9, pass, 4, pass, 2, 0, 0, 0}, {9, -0.5},
    };
    for (const std::vector<double>& ops : malformed) {
        replay(ops);
        EXPECT_EQ(counter("commandTape.discardedBatches"), ++discarded);
    }
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 4u);
    // A PendingOps past the op array discards the whole batch.
    binding_->loadTapeBatch(std::vector<double>{9, pass, 5, 3, 1, 0, 0}, {});
    word(Word::PendingOps) = 32769;
    session_->processEvents();
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(counter("commandTape.discardedBatches"), ++discarded);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 4u);
    // Negative zero is an integer 0.
    replay({9, pass, 5, 3, 1, -0.0, 0});
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 5u);
    EXPECT_THROW(binding_->loadTapeBatch(std::vector<double>(32769, 5.0), {}), std::invalid_argument);
}

TEST_F(TapeTest, AnInactiveTapeDropsItsBatchWithoutCountingIt) {
    const double pass = idOf("pass");
    word(Word::Active) = 0;
    replay({9, pass, 5, 3, 1, 0, 0});
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 0u);
    EXPECT_EQ(counter("commandTape.flush"), 0u);
    // Every wrapped call now goes to the native method.
    realm_->evaluate("pass.draw(3);", "test:draw");
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 1u);
}

TEST_F(TapeTest, RecordsOfAPassThatEndedBeforeReplayAreSkippedWithTheSessionsError) {
    realm_->evaluate("pass.draw(3); pass.draw(3);", "test:draws");
    const double pass = idOf("pass");
    const std::int32_t passEpoch = word(Word::PassEpoch);
    realm_->evaluate("device.pushErrorScope('validation'); pass.end();", "test:end");
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 2u); // drained before end
    EXPECT_EQ(word(Word::PassEpoch), passEpoch + 1);
    // The same batch again, now naming an ended pass: nothing reaches the pass.
    replay({9, pass, 5, 3, 1, 0, 0, 5, 3, 1, 0, 0});
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 2u);
    EXPECT_EQ(counter("commandTape.discardedBatches"), 0u);
    EXPECT_EQ(settle("device.popErrorScope().then(function (e) { return e && e.message.split('\\n')[0]; })"),
              "WebGPU object is stale or no longer usable (interface=GPURenderPassEncoder)");
    // Later calls on the ended pass fall back to the native method and its error.
    realm_->evaluate("device.pushErrorScope('validation'); pass.draw(3);", "test:late");
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(settle("device.popErrorScope().then(function (e) { return e && e.message.split('\\n')[0]; })"),
              "WebGPU object is no longer usable");
}

TEST_F(TapeTest, ADrainStartedDuringADrainDoesNothing) {
    const double pass = idOf("pass");
    bool nestedRan = false;
    binding_->loadTapeBatch(std::vector<double>{9, pass, 5, 3, 1, 0, 0}, [&] {
        // The batch was taken: a nested boundary finds these slots pending and must leave them.
        word(Word::PendingOps) = 7;
        session_->processEvents();
        nestedRan = word(Word::PendingOps) == 7;
    });
    session_->processEvents();
    EXPECT_TRUE(nestedRan);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 1u);
    EXPECT_EQ(counter("commandTape.flush"), 1u);
    word(Word::PendingOps) = 0;
}

TEST_F(TapeTest, EpochsWrapFromTheLargestWordToOne) {
    word(Word::PassEpoch) = std::numeric_limits<std::int32_t>::max();
    realm_->evaluate("pass.end();", "test:end");
    EXPECT_EQ(word(Word::PassEpoch), 1);
    word(Word::Epoch) = std::numeric_limits<std::int32_t>::max();
    realm_->evaluate("device.destroy();", "test:destroy");
    ASSERT_TRUE(pumpUntil([&] { return word(Word::Epoch) != std::numeric_limits<std::int32_t>::max(); }));
    EXPECT_EQ(word(Word::Epoch), 1);
}

TEST_F(TapeTest, WritesReplayTheStagedBytesAndRefuseRangesOutsideThem) {
    ASSERT_EQ(eval("globalThis.buf = device.createBuffer({size: 16, usage: GPUBufferUsage.COPY_DST |"
                   " GPUBufferUsage.COPY_SRC}); device.queue.writeBuffer(buf, 4, new Uint32Array([7, 9])); 'ok'"),
              "ok");
    EXPECT_EQ(word(Word::PendingOps), 6);
    EXPECT_EQ(word(Word::StagedBytes), 8);
    session_->processEvents();
    EXPECT_EQ(counter("commandTape.writes"), 1u);
    EXPECT_EQ(counter("commandTape.flushWrites"), 1u);
    EXPECT_EQ(rows(*binding_)["commandTape.writes"].bytes, 8u);
    // A record whose staging range lies past the staged bytes is malformed.
    replay({10, idOf("device.queue"), idOf("buf"), 0, 0, 8});
    EXPECT_EQ(counter("commandTape.discardedBatches"), 1u);
    EXPECT_EQ(counter("commandTape.writes"), 1u);
}

// A group made between recorded pass commands leaves them recorded (they report nothing until the
// encoder's finish); a recorded write reports at once, so it is replayed before the group is made
// and the two errors keep the order of the calls. An empty write is never recorded.
TEST_F(TapeTest, BindGroupsWaitForRecordedPassCommandsButNotForRecordedWrites) {
    ASSERT_EQ(eval("globalThis.errors = []; device.onuncapturederror = function (e) { errors.push(e.error.message); };"
                   "globalThis.small = device.createBuffer({size: 4,"
                   "  usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.UNIFORM});"
                   "globalThis.layout = device.createBindGroupLayout({entries: [{binding: 0,"
                   "  visibility: GPUShaderStage.FRAGMENT, buffer: {}}]});"
                   "globalThis.group = function (binding) { return device.createBindGroup({layout: layout,"
                   "  entries: [{binding: binding, resource: {buffer: small}}]}); }; 'ok'"),
              "ok");
    realm_->evaluate("pass.draw(3); group(0); pass.draw(3);", "test:draws");
    EXPECT_GT(word(Word::PendingOps), 0);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 0u);
    realm_->evaluate("pass.setBlendConstant([0, 0, 0, 0]);", "test:native");
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 2u);

    realm_->evaluate("device.queue.writeBuffer(small, 0, new Uint32Array(2));", "test:write");
    EXPECT_EQ(word(Word::StagedBytes), 8);
    realm_->evaluate("group(7);", "test:group");
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(counter("commandTape.writes"), 1u);
    ASSERT_TRUE(pumpUntil([&] { return eval("String(errors.length)") == "2"; })) << eval("errors.join('|')");
    EXPECT_NE(eval("errors[0]").find("writeBuffer"), std::string::npos) << eval("errors[0]");
    EXPECT_NE(eval("errors[1]").find("CreateBindGroup"), std::string::npos) << eval("errors[1]");

    realm_->evaluate("device.queue.writeBuffer(small, 0, new Uint32Array(4), 0, 0);", "test:empty");
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(counter("commandTape.writes"), 1u);
}

TEST_F(TapeTest, CloseDrainsThenLeavesTheScriptOnTheNativeMethods) {
    realm_->evaluate("pass.draw(3);", "test:draw");
    binding_->teardown("test teardown");
    EXPECT_EQ(word(Word::Active), 0);
    EXPECT_EQ(word(Word::PendingOps), 0);
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 1u);
}

} // namespace
} // namespace tovarin::webgpu::testing
