// A paragraph request as the host reads it (its paragraph_record): numbers, a head, then each
// run's range, id, style fields and family index, then each inline box's. The one writer of the
// requests the script asks the host to lay out, of the batches it hands it to shape ahead and of
// the paragraphs a display list paints.
import { ArrayJoin, MapGet, MapSet, newList, utf8Length } from '../frame/intrinsics.js';
import { ArrayPush } from '../core/Intrinsics.js';

// The head's fields.
const RECORD_TEXT_BYTES = 0;
const RECORD_RUN_COUNT = 1;
const RECORD_BOX_COUNT = 2;
const RECORD_WIDTH = 3;
const RECORD_WIDTH_KIND = 4;
const RECORD_WRAP = 5;
const RECORD_PRESERVE_SPACES = 6;
const RECORD_ALIGN = 7;
const RECORD_DIRECTION = 8;
const RECORD_WORD_BREAK = 9;
const RECORD_OVERFLOW_WRAP = 10;
const RECORD_HEAD_VALUES = 11;
// A run's values: start, end, id, its style's twelve numbers (RUN_STYLE_FIELDS) and its family.
const RECORD_RUN_VALUES = 16;
const RECORD_RUN_STYLE = 3;
const RECORD_RUN_FAMILY = 15;
// A box's values: index, id, width, height, baseline, edge.
const RECORD_BOX_VALUES = 6;

// The record's length for these counts.
function paragraphRecordLength(runs, boxes) {
  return RECORD_HEAD_VALUES + runs * RECORD_RUN_VALUES + boxes * RECORD_BOX_VALUES;
}

// A number as the host reads it; anything else reads as a missing field.
function recordNumber(value) {
  return typeof value === 'number' ? value : NaN;
}

// A boolean field: 1 or 0 (a number stands as it is).
function recordFlag(value) {
  return value === true ? 1 : value === false ? 0 : recordNumber(value);
}

// A run style's fields (see paragraphRunStyleFields) as the record's twelve numbers, kept on its
// style entry: every run in the style writes them.
function styleRecordNumbers(entry) {
  let values = entry.numbers;
  if (values === undefined) {
    const f = entry.fields;
    values = [recordNumber(f.fontSize), recordNumber(f.opticalSize), recordNumber(f.fontWeight),
              recordNumber(f.lineHeight), recordNumber(f.letterSpacing), recordNumber(f.fontStretch),
              recordNumber(f.fontStyle), recordNumber(f.obliqueAngle), recordFlag(f.lineHeightNormal),
              recordNumber(f.tabSize), recordFlag(f.tabSizeIsLength), recordNumber(f.wordSpacing)];
    entry.numbers = values;
  }
  return values;
}

// A family's index among `families`, added where new; `index` (a Map, or null for a short list
// searched in turn) finds it.
function familyIndexOf(family, families, index) {
  let at = index === null ? -1 : MapGet(index, family);
  if (index === null) {
    for (let i = 0; i < families.length && at < 0; i++) if (families[i] === family) at = i;
  }
  if (at === undefined || at < 0) {
    at = families.length;
    ArrayPush(families, family);
    if (index !== null) MapSet(index, family, at);
  }
  return at;
}

// Writes the record of `request` (its width, widthKind, wrap, preserveSpaces, align, direction,
// wordBreak, overflowWrap, runs of { start, end, id } and boxes of { index, id, width, height,
// baseline, edge }) at `at` of `numbers`, its text `textBytes` long: run i's style is the style
// entry entries[i + entryAt] ({ fields, numbers? }), its family written as an index into
// `families`. Returns where the record ends.
function writeParagraphRecord(numbers, at, textBytes, request, entries, entryAt, families, familyIndex) {
  const runs = request.runs;
  const boxes = request.boxes;
  const boxCount = boxes === null || boxes === undefined ? 0 : boxes.length;
  numbers[at + RECORD_TEXT_BYTES] = textBytes;
  numbers[at + RECORD_RUN_COUNT] = runs.length;
  numbers[at + RECORD_BOX_COUNT] = boxCount;
  numbers[at + RECORD_WIDTH] = recordNumber(request.width);
  numbers[at + RECORD_WIDTH_KIND] = recordNumber(request.widthKind);
  numbers[at + RECORD_WRAP] = recordFlag(request.wrap);
  numbers[at + RECORD_PRESERVE_SPACES] = recordFlag(request.preserveSpaces);
  numbers[at + RECORD_ALIGN] = recordNumber(request.align);
  numbers[at + RECORD_DIRECTION] = recordNumber(request.direction);
  numbers[at + RECORD_WORD_BREAK] = recordNumber(request.wordBreak);
  numbers[at + RECORD_OVERFLOW_WRAP] = recordNumber(request.overflowWrap);
  at += RECORD_HEAD_VALUES;
  for (let i = 0; i < runs.length; i++, at += RECORD_RUN_VALUES) {
    const run = runs[i];
    const entry = entries[i + entryAt];
    const style = styleRecordNumbers(entry);
    numbers[at] = recordNumber(run.start);
    numbers[at + 1] = recordNumber(run.end);
    numbers[at + 2] = recordNumber(run.id);
    for (let k = 0; k < 12; k++) numbers[at + RECORD_RUN_STYLE + k] = style[k];
    const family = entry.fields.fontFamily;
    numbers[at + RECORD_RUN_FAMILY] = typeof family === 'string' ? familyIndexOf(family, families, familyIndex) : NaN;
  }
  for (let i = 0; i < boxCount; i++, at += RECORD_BOX_VALUES) {
    const box = boxes[i];
    numbers[at] = recordNumber(box.index);
    numbers[at + 1] = recordNumber(box.id);
    numbers[at + 2] = recordNumber(box.width);
    numbers[at + 3] = recordNumber(box.height);
    numbers[at + 4] = recordNumber(box.baseline);
    numbers[at + 5] = recordNumber(box.edge);
  }
  return at;
}

// A painted paragraph's run as a style entry, its absent fields at the values the host's reader
// once gave them.
function paintedRunEntry(run) {
  const fontStyle = run.fontStyle === undefined ? 0 : run.fontStyle;
  return {
    fields: {
      fontSize: run.fontSize, opticalSize: run.opticalSize === undefined ? run.fontSize : run.opticalSize,
      fontWeight: run.fontWeight, lineHeight: run.lineHeight, letterSpacing: run.letterSpacing,
      fontStretch: run.fontStretch === undefined ? 100 : run.fontStretch, fontStyle,
      obliqueAngle: run.obliqueAngle === undefined ? (fontStyle === 2 ? 14 : 0) : run.obliqueAngle,
      lineHeightNormal: run.lineHeightNormal === undefined ? false : run.lineHeightNormal,
      tabSize: run.tabSize === undefined ? 8 : run.tabSize,
      tabSizeIsLength: run.tabSizeIsLength === undefined ? false : run.tabSizeIsLength,
      wordSpacing: run.wordSpacing === undefined ? 0 : run.wordSpacing, fontFamily: run.fontFamily,
    },
    numbers: undefined,
  };
}

// A display item's paragraph paint ({ paragraph: a request with its runs' style fields, fragment,
// text, scale? }) as the display list carries it, in a string of the list's: numbers as text
// (the fragment, the scale, the item text's and each family's length in bytes, the family count
// before them, then the paragraph's record), '|', then the paragraph's text, the item's text and
// the families, end to end.
function encodeParagraphPaint(paint) {
  const paragraph = paint.paragraph;
  const text = typeof paragraph.text === 'string' ? paragraph.text : '';
  const runs = paragraph.runs;
  const request = {
    width: paragraph.width, widthKind: paragraph.widthKind, wrap: paragraph.wrap,
    preserveSpaces: paragraph.preserveSpaces === undefined ? false : paragraph.preserveSpaces,
    align: paragraph.align, direction: paragraph.direction === undefined ? 0 : paragraph.direction,
    wordBreak: paragraph.wordBreak === undefined ? 0 : paragraph.wordBreak,
    overflowWrap: paragraph.overflowWrap === undefined ? 0 : paragraph.overflowWrap,
    runs, boxes: paragraph.boxes,
  };
  const entries = newList();
  for (let i = 0; i < runs.length; i++) entries[i] = paintedRunEntry(runs[i]);
  const boxes = paragraph.boxes === undefined || paragraph.boxes === null ? 0 : paragraph.boxes.length;
  const record = newList();
  const families = newList();
  writeParagraphRecord(record, 0, utf8Length(text), request, entries, 0, families, null);
  const paintText = typeof paint.text === 'string' ? paint.text : '';
  const head = newList();
  head[0] = recordNumber(paint.fragment);
  head[1] = paint.scale === undefined ? 1 : recordNumber(paint.scale);
  head[2] = utf8Length(paintText);
  head[3] = families.length;
  for (let i = 0; i < families.length; i++) head[4 + i] = utf8Length(families[i]);
  for (let i = 0; i < record.length; i++) head[4 + families.length + i] = record[i];
  return ArrayJoin(head, ' ') + '|' + text + paintText + ArrayJoin(families, '');
}

export { RECORD_HEAD_VALUES, RECORD_RUN_VALUES, RECORD_BOX_VALUES, RECORD_WRAP, paragraphRecordLength,
  writeParagraphRecord, encodeParagraphPaint };
