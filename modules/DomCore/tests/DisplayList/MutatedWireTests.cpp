/*
 * Damages a valid wire and checks that both decoders either accept it or throw one of the expected
 * exception families. The first pass overwrites every slot with every hostile value; the second
 * changes up to four random slots per round and sometimes cuts the wire short. Each attempt runs
 * the incremental decoder on a copy of the retained list and the full decoder on the list itself,
 * which must end with its original item count. The random engine has a fixed seed, so a failing
 * round can be repeated.
 */
#include "WireBuilder.h"

#include "tovarin/dom_core/DisplayListDecoder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace tovarin::dom_core {
namespace {

// Every slot of a rich frame is overwritten with hostile values, one slot at a time and in random
// groups: the decoders either decode or throw the documented exception kinds, and a failure leaves
// the retained list as it was.
TEST(MutatedWireTest, HostileSlotsRaiseOnlyDecodeErrors) {
    test::WireBuilder builder;
    builder.transforms = {test::identityTransform(), test::identityTransform(1)};
    builder.clips = {test::rectClip(0, 0, 0, 50, 50), test::rectClip(1, 0, 0, 20, 20)};
    builder.effects = {test::plainEffect(0, 1), test::plainEffect(1, 0.5)};
    builder.effects[1][9] = 1;
    std::array<double, 28> shadow{};
    shadow[0] = 2;
    shadow[23] = 3;
    shadow[27] = 1;
    builder.filters.push_back(shadow);
    const std::vector<std::string> strings = {"serif", "text"};
    // One item of each kind from 0 to 10, so every kind's slots get overwritten. Kind 6 also needs
    // its two string indices, 0 for "serif" and 1 for "text".
    for (double kind = 0; kind <= 10; ++kind) {
        test::ItemRecord item;
        item[0] = kind;
        item[13] = 2;
        item[74] = 2;
        item[75] = 2;
        if (kind == 6) {
            item[57] = 0;
            item[61] = 1;
        }
        builder.items.push_back(item);
    }
    const std::vector<double> valid = builder.build();
    DecodedImageMap none;
    const MappedDisplayListSources sources(none, none, none);
    DisplayList retained;
    // Not guarded by a try: the undamaged wire has to decode, or the attempts below would prove
    // nothing.
    decodeDisplayList(valid, strings, 0, sources, retained);
    const std::size_t retainedItems = retained.items.size();

    // Covers values that are not finite, negative or fractional where an index is expected, or too
    // large: 2147483648 is one past the largest 32-bit signed integer and 9007199254740992 is 2 to
    // the power 53.
    const double hostile[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), -1, 1e300, 4097, 0.5, -0.0, 2147483648.0,
                              9007199254740992.0};
    const auto attempt = [&](const std::vector<double>& wire) {
        // The incremental decoder works on a copy, so whatever it leaves behind cannot reach the
        // next attempt.
        DisplayList list = retained;
        try {
            decodeDisplayListIncrementally(wire, valid, strings, 0, sources, list);
        } catch (const std::runtime_error&) {
        } catch (const std::logic_error&) { // includes length errors
        } catch (const nlohmann::json::exception&) {
        }
        try {
            // If the damaged wire decodes, the second call puts the valid frame back. If it
            // throws, that call is skipped, and the count below shows whether the failed decode
            // left the list alone. An exception of another type escapes and fails the test.
            decodeDisplayList(wire, strings, 0, sources, retained);
            decodeDisplayList(valid, strings, 0, sources, retained);
        } catch (const std::runtime_error&) {
        } catch (const std::logic_error&) {
        }
        EXPECT_EQ(retained.items.size(), retainedItems);
    };
    for (std::size_t slot = 0; slot < valid.size(); ++slot) {
        for (double value : hostile) {
            std::vector<double> wire = valid;
            wire[slot] = value;
            attempt(wire);
        }
    }
    std::mt19937 random(9);
    std::uniform_int_distribution<std::size_t> slots(0, valid.size() - 1);
    std::uniform_int_distribution<std::size_t> values(0, std::size(hostile) - 1);
    for (int round = 0; round < 2000; ++round) {
        std::vector<double> wire = valid;
        // Picks can repeat a slot, so a round changes between one and four slots.
        for (int k = 0; k < 4; ++k)
            wire[slots(random)] = hostile[values(random)];
        // Rounds 0, 7, 14 and so on also lose their tail; the new length is below the full one and
        // may be 0.
        if (round % 7 == 0)
            wire.resize(slots(random));
        attempt(wire);
    }
}

} // namespace
} // namespace tovarin::dom_core
