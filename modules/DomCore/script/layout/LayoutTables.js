// The layout tables' contract (version 40): record strides, unit codes and the code tables that
// the node encoding writes and the native layout entry reads.
import '../style/CssValues.js'; // evaluated before this module
import { ObjectGetPrototypeOf } from '../frame/intrinsics.js';
import { FloatArray64, StringTrim, uncurryThis } from '../core/Intrinsics.js';
const LAYOUT_NODE_STRIDE = 103;
// The node table's slots are single precision (the engine reads them so).
const LAYOUT_NODE_SLOT_BYTES = 4;
const LAYOUT_TRACK_STRIDE = 6;
const LAYOUT_OUT_STRIDE = 16;
const LAYOUT_MEASURE_SLOTS = 3;
const LAYOUT_CONTRACT_VERSION = 40;

const layoutLengthUnits = {
  __proto__: null,
  px: 0,
  percent: 1,
  auto: 2,
  none: 3,
  minContent: 4,
  maxContent: 5,
  fr: 6,
  fitContent: 7,
  stretch: 8,
  content: 9,
};

const LAYOUT_TRACK_KIND = { __proto__: null, px: 0, percent: 1, fr: 2, auto: 3, minContent: 4, maxContent: 5, minmax: 6, repeat: 7 };

const layoutItemAlignmentCodes = {
  __proto__: null,
  start: 1, 'self-start': 1, end: 2, 'self-end': 2, center: 3, stretch: 4, baseline: 5, 'first baseline': 5,
  'flex-start': 8, 'flex-end': 9, 'safe start': 10, 'safe self-start': 10, 'safe end': 11, 'safe self-end': 11,
  'safe center': 12, 'safe flex-start': 13, 'safe flex-end': 14,
};

const layoutContentAlignmentCodes = {
  __proto__: null,
  start: 1, end: 2, center: 3, stretch: 4, 'space-between': 5, 'space-around': 6, 'space-evenly': 7,
  'flex-start': 8, 'flex-end': 9, 'safe start': 10, 'safe end': 11, 'safe center': 12, 'safe flex-start': 13,
  'safe flex-end': 14,
};

const layoutTableRoles = {
  __proto__: null,
  table: 1, 'inline-table': 2, 'table-row-group': 3, 'table-header-group': 4, 'table-footer-group': 5,
  'table-row': 6, 'table-cell': 7, 'table-caption': 8, 'table-column': 9, 'table-column-group': 10,
};

const layoutBorderStyleCodes = {
  __proto__: null,
  none: 0, inset: 2, groove: 3, outset: 4, ridge: 5, dotted: 6, dashed: 7, solid: 8, double: 9, hidden: 10,
};

// Node record slots the script writes by name.
const LAYOUT_SLOT = {
  __proto__: null,
  parent: 0, flags: 1, display: 2, position: 3, insetTop: 4, insetRight: 6, insetBottom: 8, insetLeft: 10,
  width: 12, height: 14, minWidth: 16, minHeight: 18, maxWidth: 20, maxHeight: 22, marginTop: 24,
  marginRight: 26, marginBottom: 28, marginLeft: 30, paddingTop: 32, paddingRight: 34, paddingBottom: 36,
  paddingLeft: 38, borderTop: 40, rowGap: 44, columnGap: 46, boxSizing: 48, overflowX: 49, overflowY: 50,
  flexDirection: 51, flexWrap: 52, flexGrow: 53, flexShrink: 54, flexBasis: 55, alignItems: 57, alignSelf: 58,
  alignContent: 59, justifyContent: 60, justifyItems: 61, justifySelf: 62, gridColumnsStart: 63,
  gridColumnsCount: 64, gridRowsStart: 65, gridRowsCount: 66, reserved67: 67, reserved68: 68, gridAutoFlow: 69,
  gridColumnStartKind: 70, gridColumnEndKind: 72, gridRowStartKind: 74, gridRowEndKind: 76,
  gridAutoColumnsStart: 78, gridAutoColumnsCount: 79, gridAutoRowsStart: 80, gridAutoRowsCount: 81,
  aspectRatio: 88, tableRole: 89, tableLayoutFixed: 90, borderCollapse: 91, borderSpacingX: 92,
  borderSpacingY: 93, colspan: 94, rowspan: 95, verticalAlign: 96, captionSideBottom: 97, columnSpan: 98,
  borderStyleTop: 99,
};

// An item alignment value (align-items, align-self, justify-items, justify-self) as its code;
// auto, normal and anything unknown as 0 (not set).
function layoutItemAlignmentCode(value) {
  const code = layoutItemAlignmentCodes[StringTrim('' + value)];
  return code === undefined ? 0 : code;
}

function layoutContentAlignmentCode(value) {
  const code = layoutContentAlignmentCodes[StringTrim('' + value)];
  return code === undefined ? 0 : code;
}

const LayoutTableFill = uncurryThis(ObjectGetPrototypeOf(FloatArray64.prototype).fill);

// Clears one record of a table view to zeros (the engine's fill: a loop over every slot ran once a
// record, mostly in the lower tiers, on a page's first layout).
function clearLayoutRecord(view, index, stride) {
  const start = index * stride;
  LayoutTableFill(view, 0, start, start + stride);
}

export { LAYOUT_NODE_STRIDE, LAYOUT_NODE_SLOT_BYTES, LAYOUT_TRACK_STRIDE, LAYOUT_OUT_STRIDE, LAYOUT_CONTRACT_VERSION,
  layoutLengthUnits, LAYOUT_TRACK_KIND, layoutTableRoles, layoutBorderStyleCodes, LAYOUT_SLOT,
  layoutItemAlignmentCode, layoutContentAlignmentCode, LayoutTableFill, clearLayoutRecord };
