// The DOM script's textarea wrapping: hard paragraphs at line breaks, visual lines at grapheme
// boundaries fitted with measured prefix widths, and the caret and selection queries over them.
// The measure provider and paint normaliser come from the rest of the DOM script.
'use strict';

// Bound apart from the factory's own name, which the bundle keeps only when nothing around it shares it.
var textareaVisualLinesFactory = (function captureTextareaIntrinsics() {
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const StringPrototypeCharCodeAt = uncurry(String.prototype.charCodeAt);
  const StringPrototypeSlice = uncurry(String.prototype.slice);
  const ArrayPrototypePush = uncurry(Array.prototype.push);
  const MapCtor = Map;
  const MapPrototypeGet = uncurry(Map.prototype.get);
  const MapPrototypeSet = uncurry(Map.prototype.set);
  const MathFloor = Math.floor;
  const MathMax = Math.max;
  const MathMin = Math.min;
  const MathTrunc = Math.trunc;
  const NumberIsFinite = Number.isFinite;
  const RangeErrorCtor = RangeError;
  const ObjectFreeze = Object.freeze;

  const STYLE_KEYS = ['fontSize', 'opticalSize', 'fontWeight', 'lineHeight', 'letterSpacing', 'align', 'fontFamily',
    'fontStretch', 'fontStyle', 'obliqueAngle'];
  const WIDTH_ERROR = 'TextMeasureProvider prefix widths must be finite, non-negative and nondecreasing';

  return function createTextareaVisualLines({ boundaries, measureTextWidth, normalizeTextControlPaint,
    textMeasureGeneration, textStyleFor, textControlValue, clampTextControlSelection, clampScrollPosition,
    setTextareaVerticalOffset }) {
    const paintOf = normalizeTextControlPaint ?? ((text) => ({ text, offsets: null }));
    const generationNow = textMeasureGeneration ?? (() => 0);
    const clampScroll = clampScrollPosition ?? ((value, limit) => MathMin(MathMax(NumberIsFinite(value) ? value : 0, 0), limit));
    const storeVerticalOffset = setTextareaVerticalOffset ?? ((element, state, offset) => { state.verticalOffset = offset; });

    function alignOffset(align, fit, width) {
      if (align === 'center') return MathMax(0, (fit - width) / 2);
      if (align === 'right' || align === 'end') return MathMax(0, fit - width);
      return 0;
    }

    // Wraps one non-empty paragraph [start, end) into lines.
    function wrapParagraph(map, source, start, end, breakEnd, bounds, style, lines) {
      const fit = map.width;
      let b = 0; // index into bounds; bounds[0] === start
      const last = bounds.length - 1;
      while (b < last) {
        const lineStart = bounds[b];
        const widths = new MapCtor();
        // A kerned run with marks can measure a longer prefix a little narrower: widths are kept
        // as the running maximum over the boundaries measured so far, so the search stays sound.
        let measuredBelow = [];
        const width = (k) => {
          let w = MapPrototypeGet(widths, k);
          if (w !== undefined) return w;
          const raw = measureTextWidth(paintOf(StringPrototypeSlice(source, lineStart, bounds[k])).text, style);
          if (typeof raw !== 'number' || !NumberIsFinite(raw) || raw < 0) throw new RangeErrorCtor(WIDTH_ERROR);
          w = raw;
          for (let i = 0; i < measuredBelow.length; i++) {
            if (measuredBelow[i][0] < k && measuredBelow[i][1] > w) w = measuredBelow[i][1];
          }
          MapPrototypeSet(widths, k, w);
          ArrayPrototypePush(measuredBelow, [k, w]);
          return w;
        };
        let fitting = -1;
        let overflow = -1;
        let candidate = b + 1;
        if (width(candidate) <= fit) {
          fitting = candidate;
          while (fitting < last) {
            candidate = MathMin(last, b + 2 * (fitting - b));
            if (width(candidate) <= fit) fitting = candidate;
            else { overflow = candidate; break; }
          }
          if (overflow !== -1) {
            let lo = fitting;
            let hi = overflow;
            while (hi - lo > 1) {
              const mid = MathFloor((lo + hi) / 2);
              if (width(mid) <= fit) lo = mid;
              else hi = mid;
            }
            fitting = lo;
          }
        } else {
          overflow = candidate;
        }
        let chosen = fitting;
        if (overflow !== -1 && fitting !== -1) {
          for (let k = fitting; k > b; k--) {
            const unit = StringPrototypeCharCodeAt(source, bounds[k] - 1);
            if (unit === 0x20 || unit === 0x09) { chosen = k; width(k); break; }
          }
        }
        if (chosen === -1 || width(chosen) > fit) chosen = b + 1;
        const lineEnd = bounds[chosen];
        const lineWidth = width(chosen);
        const soft = lineEnd < end;
        ArrayPrototypePush(lines, {
          start: lineStart, end: lineEnd, breakEnd: soft ? lineEnd : breakEnd, kind: soft ? 'soft' : 'hard',
          origin: { x: alignOffset(style.align, fit, lineWidth), y: lines.length * style.lineHeight },
          width: lineWidth, paint: paintOf(StringPrototypeSlice(source, lineStart, lineEnd)),
          measuredOffsets: new MapCtor(),
        });
        b = chosen;
      }
    }

    function textareaVisualLineMap(source, availableWidth, style, generation, sourceTextMap) {
      const textMap = sourceTextMap ?? boundaries.unicodeTextBoundaryMap(source);
      const map = { source, generation, paint: paintOf(source), textMap, width: MathMax(0, availableWidth), lines: [] };
      for (let i = 0; i < STYLE_KEYS.length; i++) map[STYLE_KEYS[i]] = style[STYLE_KEYS[i]];
      const length = source.length;
      let start = 0;
      while (true) {
        let end = start;
        while (end < length) {
          const unit = StringPrototypeCharCodeAt(source, end);
          if (unit === 0x0A || unit === 0x0D) break;
          end++;
        }
        let breakEnd = end;
        if (end < length) {
          breakEnd = StringPrototypeCharCodeAt(source, end) === 0x0D && StringPrototypeCharCodeAt(source, end + 1) === 0x0A
            ? end + 2 : end + 1;
        }
        if (start === end) {
          ArrayPrototypePush(map.lines, {
            start, end, breakEnd, kind: 'hard', origin: { x: alignOffset(style.align, map.width, 0), y: map.lines.length * style.lineHeight },
            width: 0, paint: paintOf(''), measuredOffsets: new MapCtor(),
          });
        } else {
          const all = textMap.boundaries;
          const first = boundaries.unicodeBoundaryIndex(all, start);
          const bounds = [start];
          for (let i = first; i < all.length && all[i] <= end; i++) if (all[i] > start) ArrayPrototypePush(bounds, all[i]);
          if (bounds[bounds.length - 1] !== end) ArrayPrototypePush(bounds, end);
          wrapParagraph(map, source, start, end, breakEnd, bounds, style, map.lines);
        }
        if (breakEnd === end) break;
        start = breakEnd;
      }
      map.resolveOffset = (offset, affinity = 'downstream') => textareaVisualLineForOffset(map, offset, affinity);
      map.intersectRange = (s, e) => textareaVisualRangeFragments(map, s, e);
      return map;
    }

    function textareaVisualLineMapMatches(map, source, availableWidth, style, generation) {
      if (!map || map.generation !== generation || map.source !== source || map.width !== MathMax(0, availableWidth)) return false;
      for (let i = 0; i < STYLE_KEYS.length; i++) if (map[STYLE_KEYS[i]] !== style[STYLE_KEYS[i]]) return false;
      return true;
    }

    function firstLineEndingAfter(lines, offset) {
      let lo = 0;
      let hi = lines.length - 1;
      while (lo < hi) {
        const mid = MathFloor((lo + hi) / 2);
        if (lines[mid].breakEnd > offset) hi = mid;
        else lo = mid + 1;
      }
      return lo;
    }

    function textareaVisualLineForOffset(map, offset, requestedAffinity) {
      const length = map.source.length;
      let at = NumberIsFinite(offset) ? MathTrunc(offset) : 0;
      at = MathMin(MathMax(at, 0), length);
      at = boundaries.graphemeBoundaryAtOrAfter(map.textMap, at);
      const lines = map.lines;
      if (at >= length) return { offset: length, lineIndex: lines.length - 1, affinity: 'upstream' };
      const index = firstLineEndingAfter(lines, at);
      const before = index > 0 ? lines[index - 1] : null;
      if (before && before.kind === 'soft' && before.end === at) {
        if (requestedAffinity === 'upstream') return { offset: at, lineIndex: index - 1, affinity: 'upstream' };
        return { offset: at, lineIndex: index, affinity: 'downstream' };
      }
      const line = lines[index];
      if (at >= line.start && at < line.end) return { offset: at, lineIndex: index, affinity: 'within' };
      if (at === line.end) return { offset: at, lineIndex: index, affinity: 'upstream' };
      if (index + 1 < lines.length) return { offset: lines[index + 1].start, lineIndex: index + 1, affinity: 'downstream' };
      return { offset: at, lineIndex: lines.length - 1, affinity: 'upstream' };
    }

    function textareaVisualRangeFragments(map, start, end) {
      const s = boundaries.graphemeBoundaryAtOrBefore(map.textMap, start);
      const e = boundaries.graphemeBoundaryAtOrAfter(map.textMap, end);
      const out = [];
      if (e <= s) return out;
      for (let lineIndex = 0; lineIndex < map.lines.length; lineIndex++) {
        const line = map.lines[lineIndex];
        const a = MathMax(s, line.start);
        const b = MathMin(e, line.end);
        if (a < b) ArrayPrototypePush(out, { lineIndex, start: a, end: b });
      }
      return out;
    }

    // The control's map in state[field], rebuilt only when the value, width, style or measure
    // generation moved; the value's own boundary map is shared with the editing code.
    function cachedVisualLineMap(state, field, source, availableWidth, style) {
      const generation = generationNow();
      const cached = state[field];
      if (textareaVisualLineMapMatches(cached, source, availableWidth, style, generation)) return cached;
      const textMap = field === 'visualLines' ? boundaries.cachedUnicodeTextBoundaryMap(state, source) : undefined;
      const map = textareaVisualLineMap(source, availableWidth, style, generation, textMap);
      state[field] = map;
      return map;
    }

    function refreshVisualLines(element, state, box) {
      if (!state || state.kind !== 'textarea' || !box || box.hidden === true) return null;
      const values = box.values ?? box.computedValues ?? null;
      const base = textStyleFor(values ?? {}, box);
      // Negative letter spacing would let a longer prefix measure narrower.
      const style = base.letterSpacing < 0 ? { ...base, letterSpacing: 0 } : base;
      const source = textControlValue(element, state);
      const map = cachedVisualLineMap(state, 'visualLines', source, box.contentWidth, style);
      const lineHeight = style.lineHeight;
      const clientHeight = box.clientHeight ?? box.contentHeight;
      const contentHeight = box.contentHeight;
      const linesHeight = map.lines.length * lineHeight;
      state.scrollHeight = MathMax(clientHeight, linesHeight + MathMax(0, clientHeight - contentHeight));
      const limit = MathMax(0, linesHeight - contentHeight);
      let offset = clampScroll(state.verticalOffset, limit);
      if (state.ensureCaretVisible) {
        clampTextControlSelection(element, state);
        if (state.selectionStart === state.selectionEnd) {
          const caret = textareaVisualLineForOffset(map, state.selectionEnd, state.visualAffinity);
          const top = caret.lineIndex * lineHeight;
          const bottom = top + lineHeight;
          if (top < offset) offset = top;
          else if (bottom > offset + contentHeight) offset = bottom - contentHeight;
          offset = clampScroll(offset, limit);
        }
        state.ensureCaretVisible = false;
      }
      storeVerticalOffset(element, state, offset);
      return { map, style };
    }

    return ObjectFreeze({ textareaVisualLineMap, textareaVisualLineMapMatches, textareaVisualLineForOffset,
      textareaVisualRangeFragments, cachedTextareaVisualLineMap: cachedVisualLineMap,
      refreshTextareaVisualLines: refreshVisualLines });
  };
})();


export { textareaVisualLinesFactory as createTextareaVisualLines };
