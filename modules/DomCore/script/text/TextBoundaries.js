// The DOM script's text boundaries for text controls: grapheme clusters (UAX #29) and word runs of
// a value, in UTF-16 offsets, from the generated Unicode tables (UnicodeTables.generated.js, made
// by the fonts generator from the same data set as the native code). Intrinsics are captured when
// the module is evaluated, before any guest code runs.
'use strict';

// Bound apart from the factory's own name, which the bundle keeps only when nothing around it shares it.
var unicodeTextBoundariesFactory = (function captureIntrinsics() {
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const StringPrototypeCharCodeAt = uncurry(String.prototype.charCodeAt);
  const ArrayPrototypePush = uncurry(Array.prototype.push);
  const MathFloor = Math.floor;
  const ObjectFreeze = Object.freeze;

  const GB = { Other: 0, CR: 1, LF: 2, Control: 3, Extend: 4, RI: 5, Prepend: 6, SpacingMark: 7, L: 8, V: 9, T: 10,
    LV: 11, LVT: 12, ZWJ: 13 };
  const INCB = { None: 0, Consonant: 1, Extend: 2, Linker: 3 };

  return function createUnicodeTextBoundaries(tables) {
    const graphemeRanges = tables.UNICODE_GRAPHEME_BREAK_RANGES;
    const incbRanges = tables.UNICODE_INCB_RANGES;
    const pictographicRanges = tables.UNICODE_EXTENDED_PICTOGRAPHIC_RANGES;
    const wordRanges = tables.UNICODE_WORD_RANGES;
    const patternSpaceRanges = tables.UNICODE_PATTERN_WHITE_SPACE_RANGES;
    let buildSteps = 0;

    function unicodeRangeValue(ranges, codePoint) {
      let lo = 0;
      let hi = ranges.length / 3 - 1;
      while (lo <= hi) {
        const mid = MathFloor((lo + hi) / 2);
        const first = ranges[mid * 3];
        if (codePoint < first) hi = mid - 1;
        else if (codePoint > ranges[mid * 3 + 1]) lo = mid + 1;
        else return ranges[mid * 3 + 2];
      }
      return 0;
    }

    function unicodeScalarAt(source, start) {
      const unit = StringPrototypeCharCodeAt(source, start);
      let codePoint = unit;
      let end = start + 1;
      if (unit >= 0xD800 && unit <= 0xDBFF && start + 1 < source.length) {
        const next = StringPrototypeCharCodeAt(source, start + 1);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          codePoint = (unit - 0xD800) * 0x400 + (next - 0xDC00) + 0x10000;
          end = start + 2;
        }
      }
      return {
        start, end, codePoint,
        grapheme: unicodeRangeValue(graphemeRanges, codePoint),
        incb: unicodeRangeValue(incbRanges, codePoint),
        pictographic: unicodeRangeValue(pictographicRanges, codePoint) === 1,
      };
    }

    // The break rules between `previous` and `current`, given the state of the text up to previous.
    function unicodeGraphemeBreak(previous, current, state) {
      const p = previous.grapheme;
      const c = current.grapheme;
      if (p === GB.CR && c === GB.LF) return false;
      if (p === GB.CR || p === GB.LF || p === GB.Control) return true;
      if (c === GB.CR || c === GB.LF || c === GB.Control) return true;
      if (p === GB.L && (c === GB.L || c === GB.V || c === GB.LV || c === GB.LVT)) return false;
      if ((p === GB.LV || p === GB.V) && (c === GB.V || c === GB.T)) return false;
      if ((p === GB.LVT || p === GB.T) && c === GB.T) return false;
      if (c === GB.Extend || c === GB.ZWJ || c === GB.SpacingMark) return false;
      if (p === GB.Prepend) return false;
      if (current.incb === INCB.Consonant && state.conjunct === 2) return false;
      if (current.pictographic && p === GB.ZWJ && state.zwjAfterPictographic) return false;
      if (p === GB.RI && c === GB.RI && state.regionalRun % 2 === 1) return false;
      return true;
    }

    function wordKind(codePoint) {
      if (unicodeRangeValue(patternSpaceRanges, codePoint) === 1) return 2;
      if (unicodeRangeValue(wordRanges, codePoint) === 1) return 1;
      return 0;
    }

    function advance(state, scalar) {
      state.regionalRun = scalar.grapheme === GB.RI ? state.regionalRun + 1 : 0;
      if (scalar.incb === INCB.Consonant) state.conjunct = 1;
      else if (scalar.incb === INCB.Linker) state.conjunct = state.conjunct === 0 ? 0 : 2;
      else if (scalar.incb !== INCB.Extend) state.conjunct = 0;
      state.zwjAfterPictographic = scalar.grapheme === GB.ZWJ && state.pictographicRun;
      state.pictographicRun = scalar.pictographic || (scalar.grapheme === GB.Extend && state.pictographicRun);
    }

    function unicodeTextBoundaryMap(source) {
      const boundaries = [0];
      const words = [];
      buildSteps = 0;
      if (source.length === 0) return { source, boundaries, words };
      const addCluster = (start, end, kind) => {
        const last = words.length ? words[words.length - 1] : null;
        if (last && kind !== 0 && last.kind === kind && last.end === start) last.end = end;
        else ArrayPrototypePush(words, { start, end, kind });
      };
      const state = { regionalRun: 0, conjunct: 0, pictographicRun: false, zwjAfterPictographic: false };
      let previous = unicodeScalarAt(source, 0);
      buildSteps = 1;
      advance(state, previous);
      let clusterStart = 0;
      let clusterKind = wordKind(previous.codePoint);
      while (previous.end < source.length) {
        const current = unicodeScalarAt(source, previous.end);
        buildSteps++;
        if (unicodeGraphemeBreak(previous, current, state)) {
          ArrayPrototypePush(boundaries, current.start);
          addCluster(clusterStart, current.start, clusterKind);
          clusterStart = current.start;
          clusterKind = wordKind(current.codePoint);
        }
        advance(state, current);
        previous = current;
      }
      ArrayPrototypePush(boundaries, source.length);
      addCluster(clusterStart, source.length, clusterKind);
      return { source, boundaries, words };
    }

    function cachedUnicodeTextBoundaryMap(state, source) {
      if (state && state.unicodeMap && state.unicodeMap.source === source) return state.unicodeMap;
      const map = unicodeTextBoundaryMap(source);
      if (state) state.unicodeMap = map;
      return map;
    }

    function unicodeBoundaryIndex(boundaries, offset) {
      let lo = 0;
      let hi = boundaries.length;
      while (lo < hi) {
        const mid = MathFloor((lo + hi) / 2);
        if (boundaries[mid] < offset) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    }

    function graphemeBoundaryAtOrBefore(map, offset) {
      const b = map.boundaries;
      const i = unicodeBoundaryIndex(b, offset);
      if (i < b.length && b[i] === offset) return offset;
      return i > 0 ? b[i - 1] : 0;
    }

    function graphemeBoundaryAtOrAfter(map, offset) {
      const b = map.boundaries;
      const i = unicodeBoundaryIndex(b, offset);
      return i < b.length ? b[i] : map.source.length;
    }

    function previousGraphemeBoundary(map, offset) {
      const b = map.boundaries;
      const i = unicodeBoundaryIndex(b, offset);
      return i > 0 ? b[i - 1] : 0;
    }

    function nextGraphemeBoundary(map, offset) {
      const b = map.boundaries;
      let i = unicodeBoundaryIndex(b, offset);
      if (i < b.length && b[i] === offset) i++;
      return i < b.length ? b[i] : map.source.length;
    }

    function graphemeSafeSelection(map, start, end) {
      return [graphemeBoundaryAtOrBefore(map, start), graphemeBoundaryAtOrAfter(map, end)];
    }

    function graphemeEditSelection(map, start, end) {
      if (start !== end) return graphemeSafeSelection(map, start, end);
      const at = graphemeBoundaryAtOrAfter(map, start);
      return [at, at];
    }

    return ObjectFreeze({
      UNICODE_TEXT_BOUNDARIES_VERSION: tables.UNICODE_TEXT_BOUNDARIES_VERSION,
      unicodeRangeValue, unicodeScalarAt, unicodeGraphemeBreak, unicodeTextBoundaryMap,
      cachedUnicodeTextBoundaryMap, unicodeBoundaryIndex, graphemeBoundaryAtOrBefore, graphemeBoundaryAtOrAfter,
      previousGraphemeBoundary, nextGraphemeBoundary, graphemeSafeSelection, graphemeEditSelection,
      get unicodeBoundaryBuildSteps() { return buildSteps; },
    });
  };
})();


export { unicodeTextBoundariesFactory as createUnicodeTextBoundaries };
