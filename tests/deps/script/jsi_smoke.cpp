// JSI and V8 in one binary: this file uses JSI with RTTI (dynamic casts over JSI class trees);
// engine_bridge.cpp and engine_support.cpp, compiled without RTTI, hold the V8 subclass and run
// scripts over bytes that a JSI buffer owns.

#include "engine_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jsi/jsi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

namespace jsi = facebook::jsi;
using ::testing::StartsWith;

// Bytes a script may write: the JSI interface for that is MutableBuffer.
class ByteBlock final : public jsi::MutableBuffer {
 public:
  explicit ByteBlock(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::size_t size() const override { return bytes_.size(); }
  std::uint8_t* data() override { return bytes_.data(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Script text with a name, as a loader would hand it over.
class NamedSource final : public jsi::Buffer {
 public:
  NamedSource(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}
  std::size_t size() const override { return text_.size(); }
  const std::uint8_t* data() const override { return reinterpret_cast<const std::uint8_t*>(text_.data()); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string text_;
};

class CounterHost final : public jsi::HostObject {
 public:
  int count = 0;
};

class LabelHost final : public jsi::HostObject {};

std::string_view textOf(const jsi::Buffer& buffer) {
  return {reinterpret_cast<const char*>(buffer.data()), buffer.size()};
}

// Lends `block` to the engine: the engine's release drops the extra owner it was given.
std::atomic<int> releases{0};
tovarin::script_smoke::ExternalBytes lend(const std::shared_ptr<jsi::MutableBuffer>& block) {
  tovarin::script_smoke::ExternalBytes bytes;
  bytes.data = block->data();
  bytes.size = block->size();
  bytes.context = new std::shared_ptr<jsi::MutableBuffer>(block);
  bytes.release = [](void* context) {
    delete static_cast<std::shared_ptr<jsi::MutableBuffer>*>(context);
    ++releases;
  };
  return bytes;
}

TEST(JsiTypes, ValuesOfPrimitiveKinds) {
  struct Case {
    const char* what;
    jsi::Value (*make)();
    bool undefined, null, boolean, number;
    const char* asNumberError;  // null when asNumber succeeds
  };
  const Case cases[] = {
      {"default", [] { return jsi::Value(); }, true, false, false, false, "Value is undefined, expected a number"},
      {"null", [] { return jsi::Value::null(); }, false, true, false, false, "Value is null, expected a number"},
      {"true", [] { return jsi::Value(true); }, false, false, true, false, "Value is true, expected a number"},
      {"double", [] { return jsi::Value(2.5); }, false, false, false, true, nullptr},
      {"int", [] { return jsi::Value(-3); }, false, false, false, true, nullptr},
  };
  for (const Case& c : cases) {
    jsi::Value value = c.make();
    EXPECT_EQ(value.isUndefined(), c.undefined) << c.what;
    EXPECT_EQ(value.isNull(), c.null) << c.what;
    EXPECT_EQ(value.isBool(), c.boolean) << c.what;
    EXPECT_EQ(value.isNumber(), c.number) << c.what;
    EXPECT_FALSE(value.isObject() || value.isString() || value.isSymbol() || value.isBigInt()) << c.what;
    if (c.asNumberError == nullptr) {
      EXPECT_EQ(value.asNumber(), value.getNumber()) << c.what;
    } else {
      try {
        (void)value.asNumber();
        ADD_FAILURE() << c.what << ": asNumber did not throw";
      } catch (const jsi::JSINativeException& e) {
        EXPECT_STREQ(e.what(), c.asNumberError) << c.what;
      }
    }
  }

  jsi::Value number(-3);
  EXPECT_EQ(number.getNumber(), -3.0);
  EXPECT_THROW((void)number.asBool(), jsi::JSINativeException);
  // Moving out leaves undefined behind, never a dangling kind.
  jsi::Value moved(std::move(number));
  EXPECT_TRUE(number.isUndefined());
  EXPECT_EQ(moved.asNumber(), -3.0);
}

TEST(JsiTypes, DynamicCastsOverBuffersHostObjectsAndErrors) {
  const std::shared_ptr<const jsi::Buffer> sources[] = {
      std::make_shared<jsi::StringBuffer>("1 + 1"),
      std::make_shared<NamedSource>("boot.js", "2 + 2"),
  };
  EXPECT_NE(std::dynamic_pointer_cast<const jsi::StringBuffer>(sources[0]), nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<const NamedSource>(sources[0]), nullptr);
  std::shared_ptr<const NamedSource> named = std::dynamic_pointer_cast<const NamedSource>(sources[1]);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->name(), "boot.js");
  EXPECT_EQ(textOf(*named), "2 + 2");
  EXPECT_EQ(sources[1].use_count(), 2);  // the cast shares ownership

  std::shared_ptr<jsi::HostObject> host = std::make_shared<CounterHost>();
  EXPECT_EQ(std::dynamic_pointer_cast<LabelHost>(host), nullptr);
  ASSERT_NE(std::dynamic_pointer_cast<CounterHost>(host), nullptr);
  std::dynamic_pointer_cast<CounterHost>(host)->count = 5;
  EXPECT_EQ(static_cast<CounterHost&>(*host).count, 5);
  EXPECT_EQ(typeid(*host), typeid(CounterHost));

  // The runtime-free JSError keeps value, message and stack, and is caught through its bases.
  try {
    throw jsi::JSError(jsi::Value(404), "not found", "at probe.js:1");
  } catch (const std::exception& e) {
    const auto* error = dynamic_cast<const jsi::JSError*>(&e);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(dynamic_cast<const jsi::JSINativeException*>(&e), nullptr);
    EXPECT_EQ(error->getMessage(), "not found");
    EXPECT_EQ(error->getStack(), "at probe.js:1");
    EXPECT_STREQ(e.what(), "not found\n\nat probe.js:1");
    EXPECT_EQ(error->value().asNumber(), 404.0);
  }
}

TEST(MixedRtti, ScriptWorksInPlaceOnJsiBufferBytes) {
  std::vector<std::uint8_t> initial(16);
  std::iota(initial.begin(), initial.end(), std::uint8_t{1});
  auto block = std::make_shared<ByteBlock>(initial);
  std::weak_ptr<ByteBlock> watch = block;
  auto source = std::make_shared<jsi::StringBuffer>(R"js(
      const view = new Uint8Array(bytes);
      let sum = 0;
      for (const b of view) sum += b;
      view[0] = 200;
      view[15] = view[14] * 10;
      sum;
    )js");

  const int releasesBefore = releases.load();
  jsi::Value sum = tovarin::script_smoke::runOverBytes(textOf(*source), lend(block));

  EXPECT_EQ(sum.asNumber(), 136.0);
  // The script wrote our bytes, not a copy.
  EXPECT_EQ(block->data()[0], 200);
  EXPECT_EQ(block->data()[1], 2);
  EXPECT_EQ(block->data()[15], 150);
  // Disposing the isolate released the engine's share exactly once.
  EXPECT_EQ(releases.load(), releasesBefore + 1);
  EXPECT_EQ(block.use_count(), 1);
  block.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(MixedRtti, EngineFailuresArriveAsJsiExceptions) {
  struct Case {
    const char* what;
    const char* source;
    bool scriptError;      // JSError, else JSINativeException
    const char* message;   // JSError message or JSINativeException text
    const char* stackStart;  // for JSError; "" when the stack must be empty
    bool thrownNumber;     // JSError value is the number 7, else undefined
  };
  const Case cases[] = {
      {"thrown error object", "const b = new Uint8Array(bytes); if (b[3] === 0) throw new RangeError('byte 3 is zero');",
       true, "RangeError: byte 3 is zero", "RangeError: byte 3 is zero\n    at ", false},
      {"thrown primitive", "throw 7", true, "7", "", true},
      {"syntax error", "let = = 1", true, "SyntaxError: Unexpected token '='", "SyntaxError: Unexpected token '='", false},
      {"object result", "({answer: 42})", false,
       "Script completion value is an object, expected a boolean, number, undefined or null", "", false},
  };
  for (const Case& c : cases) {
    auto block = std::make_shared<ByteBlock>(std::vector<std::uint8_t>(8, 0));
    const int releasesBefore = releases.load();
    try {
      jsi::Value value = tovarin::script_smoke::runOverBytes(c.source, lend(block));
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const jsi::JSIException& e) {
      // Thrown in a translation unit without RTTI, identified here by dynamic_cast.
      const auto* error = dynamic_cast<const jsi::JSError*>(&e);
      const auto* native = dynamic_cast<const jsi::JSINativeException*>(&e);
      if (c.scriptError) {
        ASSERT_NE(error, nullptr) << c.what << ": " << e.what();
        EXPECT_EQ(error->getMessage(), c.message) << c.what;
        if (*c.stackStart == '\0') {
          EXPECT_EQ(error->getStack(), "") << c.what;
        } else {
          EXPECT_THAT(error->getStack(), StartsWith(c.stackStart)) << c.what;
        }
        if (c.thrownNumber) {
          EXPECT_EQ(error->value().asNumber(), 7.0) << c.what;
        } else {
          EXPECT_TRUE(error->value().isUndefined()) << c.what;
        }
      } else {
        ASSERT_NE(native, nullptr) << c.what << ": " << e.what();
        EXPECT_STREQ(native->what(), c.message) << c.what;
      }
    }
    // Failure or not, the bytes came back once.
    EXPECT_EQ(releases.load(), releasesBefore + 1) << c.what;
    EXPECT_EQ(block.use_count(), 1) << c.what;
  }
}

}  // namespace
