// The streams and compression modules: the behaviour tables recorded from Chromium, the native
// codec over zlib (formats, chunking, corrupt and trailing data, ids) and the Part's fixed messages.

#include "WebTestSupport.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/web_streams/WebStreamsHostModule.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <numeric>

namespace tovarin::web_test {
namespace {

using web_streams::WebCompressionCodec;
using web_streams::WebCompressionResult;

// Cases and expectations are paired by position, so both files must list the same names in the
// same order. An ASSERT that fails ends only this helper, and with it the rest of the table.
void runTable(std::string_view table) {
    const std::vector<BehaviourCase> cases = loadCases(table);
    const auto expectations = loadExpectations(table);
    // This has to come before the loop, which indexes expectations with the index of a case and
    // would read past the end of a shorter list.
    ASSERT_EQ(cases.size(), expectations.size()) << "re-record " << table;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A new realm for each case keeps globals and patched prototypes of one case away from the
        // next.
        TestRealm realm(Modules::All);
        // A name that differs means the two lists no longer line up, so the table stops here. A
        // differing outcome below is only recorded and the loop goes on.
        ASSERT_EQ(cases[i].name, expectations[i].first);
        EXPECT_EQ(realm.runCase(cases[i].body), expectations[i].second) << table << ": " << cases[i].name;
    }
}

TEST(WebStreams, MatchesChromiumBehaviourTable) { runTable("streams"); }
TEST(WebStreams, KeepsItsDeparturesFromChromium) { runTable("streams-departures"); }
TEST(WebCompression, MatchesChromiumBehaviourTable) { runTable("compression"); }

// Flattens the chunks in order and ignores error and ended, so a test that cares about those has
// to check them on the result itself.
std::vector<std::uint8_t> joined(const WebCompressionResult& result) {
    std::vector<std::uint8_t> out;
    for (const auto& chunk : result.chunks) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

TEST(WebCompression, CodecRoundTripsAgainstZlibForEveryFormat) {
    // At 200,000 bytes the input is larger than three chunks of 65,536 (196,608), so the decoded
    // output needs at least four chunks and the size limit is really exercised.
    std::vector<std::uint8_t> input(200000);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The first term repeats every 256 bytes and the second changes every 128, so blocks
        // differ from each other. For i = 128, 128 * 31 = 3968 has the low byte 128, and 128 ^ 1
        // gives 129.
        input[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
    }
    for (const char* format : {"gzip", "deflate", "deflate-raw"}) {
        WebCompressionCodec compressor(true, format);
        // The compressor may hand out part of its output here and the rest from finish(), so the
        // stream is complete only when both are joined in this order.
        std::vector<std::uint8_t> compressed = joined(compressor.push(input));
        const WebCompressionResult end = compressor.finish();
        ASSERT_TRUE(end.error.empty()) << end.error;
        EXPECT_TRUE(end.ended);
        const auto tail = joined(end);
        compressed.insert(compressed.end(), tail.begin(), tail.end());
        // zlib itself reads what the codec wrote.
        z_stream stream{};
        // The window bits tell zlib which wrapper to expect: 15 is a zlib header, 15 + 16 = 31 a
        // gzip header, and a negative value raw deflate with no header.
        const int bits = std::string_view(format) == "gzip" ? 31 : std::string_view(format) == "deflate" ? 15 : -15;
        ASSERT_EQ(inflateInit2(&stream, bits), Z_OK);
        // Z_FINISH in a single call needs room for the whole output. The 16 spare bytes let output
        // that is slightly too long show up in the comparison.
        std::vector<std::uint8_t> check(input.size() + 16);
        stream.next_in = compressed.data();
        stream.avail_in = static_cast<uInt>(compressed.size());
        stream.next_out = check.data();
        stream.avail_out = static_cast<uInt>(check.size());
        EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << format;
        // Cuts the buffer to what inflate wrote. total_out is read before the stream is ended.
        check.resize(stream.total_out);
        inflateEnd(&stream);
        EXPECT_EQ(check, input) << format;
        // And the decompressor reads it back, in chunks of at most 65,536 bytes.
        WebCompressionCodec decompressor(false, format);
        // The whole stream goes in with one push, and that push already reports the end; finish()
        // is not needed to learn it.
        const WebCompressionResult decoded = decompressor.push(compressed);
        ASSERT_TRUE(decoded.error.empty()) << decoded.error;
        EXPECT_TRUE(decoded.ended);
        for (const auto& chunk : decoded.chunks) {
            EXPECT_LE(chunk.size(), 65536u);
            EXPECT_GE(chunk.size(), 1u);
        }
        EXPECT_EQ(joined(decoded), input) << format;
    }
}

TEST(WebCompression, CodecRefusesBadInputWithFixedMessages) {
    {
        WebCompressionCodec codec(false, "deflate");
        // The first two bytes are no zlib header: 1 * 256 + 2 = 258 is not a multiple of 31, which
        // the format requires.
        const std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5, 6, 7, 8};
        const WebCompressionResult result = codec.push(garbage);
        // Only the start is compared, because the text in the parentheses is left open here.
        EXPECT_TRUE(result.error.starts_with("DecompressionStream(deflate): invalid compressed data (")) << result.error;
        // A failure is final. The next push does not look at the data again and answers with a
        // different message.
        EXPECT_EQ(codec.push(garbage).error, "DecompressionStream(deflate): codec has failed");
    }
    {
        WebCompressionCodec codec(false, "gzip");
        // Ending without any input is an error too, since even an empty gzip stream has a header
        // and a trailer.
        EXPECT_EQ(codec.finish().error, "DecompressionStream(gzip): unexpected end of data");
    }
    {
        WebCompressionCodec compressor(true, "deflate-raw");
        auto bytes = joined(compressor.push(std::vector<std::uint8_t>{1, 2, 3}));
        const auto tail = joined(compressor.finish());
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        // One extra byte after a complete stream. The push still returns the three decoded bytes
        // and sets ended, with the error beside them, so a caller must not drop the chunks when it
        // sees an error.
        bytes.push_back(9);
        WebCompressionCodec decompressor(false, "deflate-raw");
        const WebCompressionResult result = decompressor.push(bytes);
        EXPECT_EQ(joined(result), (std::vector<std::uint8_t>{1, 2, 3}));
        EXPECT_EQ(result.error, "DecompressionStream(deflate-raw): trailing data after the end of the compressed stream");
        EXPECT_TRUE(result.ended);
    }
    {
        WebCompressionCodec compressor(true, "gzip");
        // Compressing nothing still yields a complete gzip stream, which is why the decompressor
        // below reaches its end with no output to check.
        const auto whole = joined(compressor.finish());
        WebCompressionCodec decompressor(false, "gzip");
        EXPECT_TRUE(decompressor.push(whole).ended);
        // Trailing data is refused in the same words when it arrives in a later push, after the
        // end was already reported.
        const WebCompressionResult later = decompressor.push(std::vector<std::uint8_t>{0});
        EXPECT_EQ(later.error, "DecompressionStream(gzip): trailing data after the end of the compressed stream");
    }
    // Format names are case-sensitive, and an unknown one throws from the constructor instead of
    // giving a codec in an error state.
    EXPECT_THROW(WebCompressionCodec(true, "GZIP"), std::invalid_argument);
}

// With a first id of 1, the second codec gets 2, the refused "nope" uses up 3, and the deflate
// codec gets 4, which is first + 3.
TEST(WebCompression, CodecIdsAreNeverReusedAndRunOut) {
    web_streams::WebCompressionRealmState state;
    const std::uint32_t first = state.create(true, "gzip");
    state.release(first);
    EXPECT_EQ(state.create(true, "gzip"), first + 1);
    EXPECT_THROW(state.get(first), js_runtime::NativeError);
    EXPECT_THROW((void)state.create(true, "nope"), std::invalid_argument);
    EXPECT_EQ(state.create(false, "deflate"), first + 3); // a failed build still spends its id
    // This is the largest 32-bit value. Creation throws at this point rather than letting the
    // counter wrap round to ids that were already given out.
    state.setNextIdForTesting(4294967295u);
    EXPECT_THROW((void)state.create(true, "gzip"), std::runtime_error);
}

TEST(WebStreams, FixedMessagesOfRefusals) {
    TestRealm realm;
    // The completion value of a try statement is that of its catch block when something was
    // thrown, so eval returns the message. If nothing is thrown, the comparison fails on some
    // other value.
    EXPECT_EQ(realm.eval("try { new ReadableStream({ type: 'bytes' }) } catch (e) { e.name + ': ' + e.message }"),
              "RangeError: Byte streams are unsupported");
    EXPECT_EQ(realm.eval("try { new ReadableStream().getReader({ mode: 'byob' }) } catch (e) { e.message }"),
              "BYOB readers are unsupported");
    EXPECT_EQ(realm.eval("try { new ReadableStream(null) } catch (e) { e.message }"), "Invalid source");
    EXPECT_EQ(realm.eval("try { ReadableStream.from('x') } catch (e) { e.message }"), "Strings are not supported");
    EXPECT_EQ(realm.eval("try { ReadableStreamDefaultController.prototype.close.call({}) } catch (e) { e.message }"),
              "Illegal invocation on ReadableStreamDefaultController");
    EXPECT_EQ(realm.eval("try { new ReadableStreamDefaultController() } catch (e) { e.message }"), "Illegal constructor");
    EXPECT_EQ(realm.eval("const w = new WritableStream().getWriter(); w.releaseLock(); "
                         "try { w.desiredSize } catch (e) { e.message }"),
              "Writer released");
    EXPECT_EQ(realm.eval("try { new CompressionStream('GZIP') } catch (e) { e.message }"),
              "CompressionStream(GZIP): unsupported compression format");
    // typeof does not throw for a missing name, so two absent globals join to
    // "undefinedundefined". Scripts must not be able to see either bootstrap hook.
    EXPECT_EQ(realm.eval("typeof __webStreamsBootstrap + typeof __webCompressionBootstrap"), "undefinedundefined");
}

TEST(WebStreams, CorruptInputErrorsTheReadableSideWithTheCodecMessage) {
    TestRealm realm;
    // The write and close promises get empty catch handlers because they may reject as well; the
    // case looks only at the error from reading. Were the loop to end normally, the case would
    // return nothing and the JSON would differ.
    EXPECT_EQ(realm.runCase(R"(
        const ds = new DecompressionStream('deflate');
        const w = ds.writable.getWriter();
        w.write(new Uint8Array([1, 2, 3, 4])).catch(() => {}); w.close().catch(() => {});
        try { for await (const c of ds.readable) {} } catch (e) {
          return [e.name, e.message.startsWith('DecompressionStream(deflate): invalid compressed data (')]; })"),
              R"({"log":[],"value":["TypeError",true]})");
}

TEST(WebStreams, GuestPatchesDoNotReachStreams) {
    TestRealm realm;
    // The order matters: the native then is saved and the stream is built before the patches,
    // while the reader and the reads come after them. The script calls the saved then because its
    // own callbacks would otherwise hit the patched one.
    realm.eval(R"(
        const then = Promise.prototype.then;
        const rs = new ReadableStream({ start(c) { c.enqueue(1); c.enqueue(2); c.close(); } });
        Array.prototype.push = () => { throw new Error('patched'); };
        Promise.prototype.then = function () { throw new Error('patched then'); };
        WeakMap.prototype.get = () => undefined;
        const reader = rs.getReader();
        const values = [];
        then.call(reader.read(), (r) => values[0] = r.value);
        then.call(reader.read(), (r) => values[1] = r.value);
        then.call(reader.read(), (r) => { globalThis.done = values.join() + ':' + r.done; });)");
    // The third read finds the stream closed, so its callback joins the two stored values to "1,2"
    // and adds done as true.
    EXPECT_EQ(realm.pumpUntilGlobal("done"), "1,2:true");
}

TEST(WebCompression, TeardownEndsEveryCodecOfTheRealm) {
    TestRealm realm;
    // The global array keeps both streams reachable, so garbage collection cannot release a codec
    // before the count below.
    realm.eval("globalThis.keep = [new CompressionStream('gzip'), new DecompressionStream('deflate')];");
    auto& state = realm.realm->hostModuleState<web_streams::WebCompressionRealmState>(
        realm.realm->hostModuleStateSlot(web_streams::WebCompressionHostModule::ModuleName));
    EXPECT_EQ(state.size(), 2u);
    realm.realm.reset(); // teardown releases them; ASan reports a leaked zlib stream otherwise
}

} // namespace
} // namespace tovarin::web_test
