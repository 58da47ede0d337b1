// The DOM script's line break opportunities (UAX #14 with the number tailoring of its example 7)
// over the generated Line_Break table, and the greedy splitting of measured text into lines at
// those opportunities. Offsets are UTF-16 code-unit indices.
'use strict';

// Bound apart from the factory's own name, which the bundle keeps only when nothing around it shares it.
var unicodeLineBreakingFactory = (function captureLineBreakIntrinsics() {
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const StringPrototypeCharCodeAt = uncurry(String.prototype.charCodeAt);
  const StringPrototypeSlice = uncurry(String.prototype.slice);
  const ArrayPrototypePush = uncurry(Array.prototype.push);
  const ArrayPrototypeSort = uncurry(Array.prototype.sort);
  const MapPrototypeGet = uncurry(Map.prototype.get);
  const MapPrototypeSet = uncurry(Map.prototype.set);
  const MapPrototypeForEach = uncurry(Map.prototype.forEach);
  const MathFloor = Math.floor;
  const ObjectFreeze = Object.freeze;

  return function createUnicodeLineBreaking(tables) {
    const ranges = tables.UNICODE_LINE_BREAK_RANGES;
    const names = tables.UNICODE_LINE_BREAK_CLASSES;
    const C = {};
    for (let i = 0; i < names.length; i++) C[names[i]] = i;

    function classOf(codePoint) {
      let lo = 0;
      let hi = ranges.length / 3 - 1;
      while (lo <= hi) {
        const mid = MathFloor((lo + hi) / 2);
        if (codePoint < ranges[mid * 3]) hi = mid - 1;
        else if (codePoint > ranges[mid * 3 + 1]) lo = mid + 1;
        else return ranges[mid * 3 + 2];
      }
      return C.AL;
    }

    const isOP = (c) => c === C.OP || c === C.OPW;
    const isCP = (c) => c === C.CP || c === C.CPW;
    const isAH = (c) => c === C.AL || c === C.HL;
    const isID = (c) => c === C.ID || c === C.IDP || c === C.EB || c === C.EM;
    const isNumPart = (c) => c === C.NU || c === C.SY || c === C.IS;
    const isKorean = (c) => c === C.JL || c === C.JV || c === C.JT || c === C.H2 || c === C.H3;

    // Break opportunities of a text: `allowed[i]` is 1 when a line may break before unit i, 2 when
    // it must; i runs over code point starts from 1 to the length (the end always breaks).
    function unicodeLineBreaks(text) {
      const starts = [];
      const raw = [];
      for (let i = 0; i < text.length;) {
        let cp = StringPrototypeCharCodeAt(text, i);
        let len = 1;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.length) {
          const lo = StringPrototypeCharCodeAt(text, i + 1);
          if (lo >= 0xDC00 && lo <= 0xDFFF) { cp = (cp - 0xD800) * 0x400 + (lo - 0xDC00) + 0x10000; len = 2; }
        }
        ArrayPrototypePush(starts, i);
        ArrayPrototypePush(raw, classOf(cp));
        i += len;
      }
      const n = raw.length;
      const eff = new Array(n);
      const absorbed = new Array(n);
      const base = new Array(n);
      for (let i = 0; i < n; i++) {
        const c = raw[i];
        absorbed[i] = false;
        base[i] = i;
        if (c === C.CM || c === C.ZWJ) {
          const p = i > 0 ? raw[base[i - 1]] : -1;
          if (i > 0 && p !== C.BK && p !== C.CR && p !== C.LF && p !== C.NL && p !== C.SP && p !== C.ZW) {
            absorbed[i] = true;
            base[i] = base[i - 1];
            eff[i] = eff[i - 1];
            continue;
          }
          eff[i] = C.AL;
        } else {
          eff[i] = c;
        }
      }
      // The base before the base at k (skipping absorbed marks), or -1.
      const before = (k) => (k > 0 ? base[k - 1] : -1);
      // Index of the last non-space base at or before k, or -1.
      const skipSpaces = (k) => {
        while (k >= 0 && eff[k] === C.SP) k = before(base[k]);
        return k;
      };
      // A number sequence NU (NU | SY | IS)* ends at base k.
      const numberEndsAt = (k) => {
        let found = false;
        while (k >= 0 && isNumPart(eff[k])) {
          if (eff[k] === C.NU) found = true;
          k = before(base[k]);
        }
        return found;
      };
      const nextBase = (i) => {
        let j = i + 1;
        while (j < n && absorbed[j]) j++;
        return j < n ? eff[j] : -1;
      };
      const result = new Map();
      for (let i = 1; i < n; i++) {
        const r = decide(i);
        if (r) MapPrototypeSet(result, starts[i], r);
      }
      MapPrototypeSet(result, text.length, 2);
      return result;

      function decide(i) {
        const rp = raw[i - 1];
        const rc = raw[i];
        if (rp === C.BK) return 2;
        if (rp === C.CR && rc === C.LF) return 0;
        if (rp === C.CR || rp === C.LF || rp === C.NL) return 2;
        if (rc === C.BK || rc === C.CR || rc === C.LF || rc === C.NL) return 0;
        if (rc === C.SP || rc === C.ZW) return 0;
        let k = i - 1;
        while (k >= 0 && raw[k] === C.SP) k--;
        if (k >= 0 && raw[k] === C.ZW) return 1;
        if (rp === C.ZWJ) return 0;
        if (absorbed[i]) return 0;
        const pb = base[i - 1];
        const prev = eff[pb];
        const cur = eff[i];
        if (cur === C.WJ || prev === C.WJ) return 0;
        if (prev === C.GL) return 0;
        if (cur === C.GL && prev !== C.SP && prev !== C.BA && prev !== C.HY) return 0;
        if (cur === C.CL || isCP(cur) || cur === C.EX || cur === C.IS || cur === C.SY) return 0;
        const ns = skipSpaces(pb);
        const beforeSpaces = ns >= 0 ? eff[ns] : -1;
        if (isOP(beforeSpaces)) return 0;
        if (beforeSpaces === C.QU && isOP(cur)) return 0;
        if ((beforeSpaces === C.CL || isCP(beforeSpaces)) && cur === C.NS) return 0;
        if (beforeSpaces === C.B2 && cur === C.B2) return 0;
        if (prev === C.SP) return 1;
        if (cur === C.QU || prev === C.QU) return 0;
        if (cur === C.CB || prev === C.CB) return 1;
        if (cur === C.BA || cur === C.HY || cur === C.NS || prev === C.BB) return 0;
        if ((prev === C.HY || prev === C.BA) && before(pb) >= 0 && eff[before(pb)] === C.HL) return 0;
        if (prev === C.SY && cur === C.HL) return 0;
        if (cur === C.IN) return 0;
        if ((isAH(prev) && cur === C.NU) || (prev === C.NU && isAH(cur))) return 0;
        if (prev === C.PR && isID(cur)) return 0;
        if (isID(prev) && cur === C.PO) return 0;
        if ((prev === C.PR || prev === C.PO) && isAH(cur)) return 0;
        if (isAH(prev) && (cur === C.PR || cur === C.PO)) return 0;
        // Numbers (the tailoring of UAX #14 example 7).
        if ((prev === C.PR || prev === C.PO) &&
            (cur === C.NU || ((isOP(cur) || cur === C.HY) && nextBase(i) === C.NU))) return 0;
        if ((isOP(prev) || prev === C.HY) && cur === C.NU) return 0;
        if (isNumPart(cur) || cur === C.CL || isCP(cur)) {
          if (numberEndsAt(pb)) return 0;
        }
        if (cur === C.PO || cur === C.PR) {
          let e = pb;
          if (eff[e] === C.CL || isCP(eff[e])) e = before(e);
          if (e >= 0 && numberEndsAt(e)) return 0;
        }
        if (prev === C.JL && (cur === C.JL || cur === C.JV || cur === C.H2 || cur === C.H3)) return 0;
        if ((prev === C.JV || prev === C.H2) && (cur === C.JV || cur === C.JT)) return 0;
        if ((prev === C.JT || prev === C.H3) && cur === C.JT) return 0;
        if (isKorean(prev) && cur === C.PO) return 0;
        if (prev === C.PR && isKorean(cur)) return 0;
        if (isAH(prev) && isAH(cur)) return 0;
        if (prev === C.IS && isAH(cur)) return 0;
        if ((isAH(prev) || prev === C.NU) && cur === C.OP) return 0;
        if (prev === C.CP && (isAH(cur) || cur === C.NU)) return 0;
        if (prev === C.RI && cur === C.RI) {
          let run = 0;
          for (let k2 = pb; k2 >= 0 && eff[k2] === C.RI; k2 = before(k2)) run++;
          if (run % 2 === 1) return 0;
        }
        if ((prev === C.EB || prev === C.IDP) && cur === C.EM) return 0;
        return 1;
      }
    }

    // Splits text into lines no wider than maxWidth where it can: greedy over the break
    // opportunities, trailing spaces hanging; a piece without an opportunity overflows.
    function lineBrokenTextLines(text, maxWidth, measure) {
      const breaks = unicodeLineBreaks(text);
      const lines = [];
      let start = 0;
      let lastFit = -1;
      const trimmed = (s, e) => {
        while (e > s && (StringPrototypeCharCodeAt(text, e - 1) === 0x20 || StringPrototypeCharCodeAt(text, e - 1) === 0x09)) e--;
        return e;
      };
      const offsets = [];
      MapPrototypeForEach(breaks, (kind, offset) => { ArrayPrototypePush(offsets, offset); });
      ArrayPrototypeSort(offsets, (a, b) => a - b);
      for (let idx = 0; idx < offsets.length; idx++) {
        const at = offsets[idx];
        const hard = MapPrototypeGet(breaks, at) === 2;
        let end = at;
        while (end > start && (StringPrototypeCharCodeAt(text, end - 1) === 0x0A || StringPrototypeCharCodeAt(text, end - 1) === 0x0D)) end--;
        const width = measure(StringPrototypeSlice(text, start, trimmed(start, end)));
        if (width > maxWidth && lastFit > start) {
          ArrayPrototypePush(lines, { start, end: lastFit });
          start = lastFit;
          lastFit = -1;
          idx--;
          continue;
        }
        if (hard) {
          ArrayPrototypePush(lines, { start, end });
          start = at;
          lastFit = -1;
        } else {
          lastFit = at;
        }
      }
      if (lines.length === 0 || start < text.length) {
        if (start < text.length || lines.length === 0) ArrayPrototypePush(lines, { start, end: text.length });
      }
      return lines;
    }

    return ObjectFreeze({ unicodeLineBreaks, measuredTextLines: lineBrokenTextLines });
  };
})();


export { unicodeLineBreakingFactory as createUnicodeLineBreaking };
