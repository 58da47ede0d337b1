//! The node and track records of the layout tables and how their slots read.

use taffy::{
    AlignContent, AlignItems, BoxSizing, Dimension, Display, FlexDirection, FlexWrap, GridAutoFlow, GridPlacement,
    LengthPercentage, LengthPercentageAuto, Line, Overflow, Point, Position, Rect, Size, Style,
};

use crate::tree::{role, TableAttributes};

pub const NODE_STRIDE: usize = 103;
pub const TRACK_STRIDE: usize = 6;
pub const BOX_STRIDE: usize = 16;
pub const CONTRACT_VERSION: u32 = 40;

pub mod slot {
    pub const PARENT: usize = 0;
    pub const FLAGS: usize = 1;
    pub const DISPLAY: usize = 2;
    pub const POSITION: usize = 3;
    pub const INSET_TOP: usize = 4;
    pub const INSET_RIGHT: usize = 6;
    pub const INSET_BOTTOM: usize = 8;
    pub const INSET_LEFT: usize = 10;
    pub const WIDTH: usize = 12;
    pub const HEIGHT: usize = 14;
    pub const MIN_WIDTH: usize = 16;
    pub const MIN_HEIGHT: usize = 18;
    pub const MAX_WIDTH: usize = 20;
    pub const MAX_HEIGHT: usize = 22;
    pub const MARGIN_TOP: usize = 24;
    pub const MARGIN_RIGHT: usize = 26;
    pub const MARGIN_BOTTOM: usize = 28;
    pub const MARGIN_LEFT: usize = 30;
    pub const PADDING_TOP: usize = 32;
    pub const PADDING_RIGHT: usize = 34;
    pub const PADDING_BOTTOM: usize = 36;
    pub const PADDING_LEFT: usize = 38;
    pub const BORDER_TOP: usize = 40;
    pub const ROW_GAP: usize = 44;
    pub const COLUMN_GAP: usize = 46;
    pub const BOX_SIZING: usize = 48;
    pub const OVERFLOW_X: usize = 49;
    pub const OVERFLOW_Y: usize = 50;
    pub const FLEX_DIRECTION: usize = 51;
    pub const FLEX_WRAP: usize = 52;
    pub const FLEX_GROW: usize = 53;
    pub const FLEX_SHRINK: usize = 54;
    pub const FLEX_BASIS: usize = 55;
    pub const ALIGN_ITEMS: usize = 57;
    pub const ALIGN_SELF: usize = 58;
    pub const ALIGN_CONTENT: usize = 59;
    pub const JUSTIFY_CONTENT: usize = 60;
    pub const JUSTIFY_ITEMS: usize = 61;
    pub const JUSTIFY_SELF: usize = 62;
    pub const GRID_COLUMNS_START: usize = 63;
    pub const GRID_ROWS_START: usize = 65;
    pub const GRID_AUTO_FLOW: usize = 69;
    pub const GRID_COLUMN_START_KIND: usize = 70;
    pub const GRID_COLUMN_END_KIND: usize = 72;
    pub const GRID_ROW_START_KIND: usize = 74;
    pub const GRID_ROW_END_KIND: usize = 76;
    pub const GRID_AUTO_COLUMNS_START: usize = 78;
    pub const GRID_AUTO_ROWS_START: usize = 80;
    pub const ASPECT_RATIO: usize = 88;
    pub const TABLE_ROLE: usize = 89;
    pub const TABLE_LAYOUT_FIXED: usize = 90;
    pub const BORDER_COLLAPSE: usize = 91;
    pub const BORDER_SPACING_X: usize = 92;
    pub const BORDER_SPACING_Y: usize = 93;
    pub const COLSPAN: usize = 94;
    pub const ROWSPAN: usize = 95;
    pub const VERTICAL_ALIGN: usize = 96;
    pub const CAPTION_SIDE_BOTTOM: usize = 97;
    pub const COLUMN_SPAN: usize = 98;
    pub const BORDER_STYLE_TOP: usize = 99;
}

pub const FLAG_MEASURED: u64 = 1;
pub const FLAG_FIXED_TO_VIEWPORT: u64 = 2;
pub const FLAG_RTL: u64 = 4;
pub const FLAG_FLOAT_LEFT: u64 = 8;
pub const FLAG_FLOAT_RIGHT: u64 = 16;
pub const FLAG_CLEAR_LEFT: u64 = 32;
pub const FLAG_CLEAR_RIGHT: u64 = 64;
pub const FLAG_FLOW_ROOT: u64 = 128;

/// A node table as its caller wrote it: in double precision, or in single precision (the DOM
/// host's, half the size: the engine reads its lengths in single precision, and its counts,
/// indices and codes are exact in it).
#[derive(Clone, Copy)]
pub enum NodeTable<'a> {
    Double(&'a [f64]),
    Single(&'a [f32]),
    /// Single-precision rows, some of them short: a row whose `refs` pair is (k + 1, parent) is
    /// shared record k of `shared` with that parent, its own row unused (a page's default boxes,
    /// whose full rows are written nowhere). A pair of (0, _) is a full row.
    Short { slots: &'a [f32], refs: &'a [f32], shared: &'a [f32] },
}

impl NodeTable<'_> {
    /// Record `index`, widened.
    #[inline]
    pub fn record(&self, index: usize) -> [f64; NODE_STRIDE] {
        let slots = index * NODE_STRIDE..(index + 1) * NODE_STRIDE;
        let mut record = [0.0; NODE_STRIDE];
        match self {
            NodeTable::Double(table) => record.copy_from_slice(&table[slots]),
            NodeTable::Single(table) => {
                for (wide, value) in record.iter_mut().zip(&table[slots]) {
                    *wide = f64::from(*value);
                }
            }
            NodeTable::Short { .. } => {
                let (row, parent) = self.short_row(index);
                for (wide, value) in record.iter_mut().zip(row) {
                    *wide = f64::from(*value);
                }
                if let Some(parent) = parent {
                    record[slot::PARENT] = f64::from(parent);
                }
            }
        }
        record
    }

    /// Slot `at` of record `index`, widened.
    #[inline]
    pub fn slot(&self, index: usize, at: usize) -> f64 {
        match self {
            NodeTable::Double(table) => table[index * NODE_STRIDE + at],
            NodeTable::Single(table) => f64::from(table[index * NODE_STRIDE + at]),
            NodeTable::Short { .. } => match self.short_row(index) {
                (_, Some(parent)) if at == slot::PARENT => f64::from(parent),
                (row, _) => f64::from(row[at]),
            },
        }
    }

    /// A short table's row `index` as held (its own, or the shared record it names) and, for a
    /// shared one, its parent.
    #[inline]
    pub fn short_row(&self, index: usize) -> (&[f32], Option<f32>) {
        let NodeTable::Short { slots, refs, shared } = self else { unreachable!("not a short table") };
        // Checked on the way in: a whole number within `shared`.
        let kind = refs[2 * index] as usize;
        if kind == 0 {
            (&slots[index * NODE_STRIDE..(index + 1) * NODE_STRIDE], None)
        } else {
            (&shared[(kind - 1) * NODE_STRIDE..kind * NODE_STRIDE], Some(refs[2 * index + 1]))
        }
    }
}

/// Whether each of the first `count` rows' pairs in `refs` is a full row's or names one of the
/// `shared_count` shared records.
pub fn valid_refs(refs: &[f32], count: usize, shared_count: usize) -> bool {
    // Conversions alone (no call a pair): a page's table is checked at every call.
    refs.len() >= 2 * count
        && refs[..2 * count].chunks_exact(2).fold(true, |valid, pair| {
            let kind = pair[0];
            let whole = kind as u32;
            valid & (whole as f32 == kind) & (whole as usize <= shared_count)
        })
}

/// A signed field: truncation toward zero, saturating, NaN as 0.
#[inline]
pub fn read_signed(value: f64) -> i64 {
    value as i64
}

/// An unsigned field: negatives read as 0, NaN as 0, saturating above.
#[inline]
pub fn read_unsigned(value: f64) -> u64 {
    value as u64
}

fn read_clamped_u8(value: f64) -> u8 {
    (value as i64).clamp(0, 255) as u8
}

mod unit {
    pub const PERCENT: i64 = 1;
    pub const AUTO: i64 = 2;
    pub const NONE: i64 = 3;
    pub const MIN_CONTENT: i64 = 4;
    pub const MAX_CONTENT: i64 = 5;
    pub const FIT_CONTENT: i64 = 7;
    pub const STRETCH: i64 = 8;
    pub const CONTENT: i64 = 9;
}

/// A decoded node record.
pub struct NodeRecord<'a>(pub &'a [f64]);

impl NodeRecord<'_> {
    /// A length or number slot in single precision. NaN or a value beyond single precision would
    /// poison every size that sums it, so it reads as 0.
    fn value(&self, at: usize) -> f32 {
        let narrowed = self.0[at] as f32;
        if narrowed.is_finite() {
            narrowed
        } else {
            0.0
        }
    }

    fn unit(&self, at: usize) -> i64 {
        self.0[at + 1] as i64
    }

    pub fn parent(&self) -> i64 {
        read_signed(self.0[slot::PARENT])
    }

    pub fn flags(&self) -> u64 {
        read_unsigned(self.0[slot::FLAGS])
    }

    pub fn range(&self, at: usize) -> (u64, u64) {
        (read_unsigned(self.0[at]), read_unsigned(self.0[at + 1]))
    }

    pub fn table_role(&self) -> u8 {
        read_clamped_u8(self.0[slot::TABLE_ROLE])
    }

    fn inset(&self, at: usize) -> LengthPercentageAuto {
        match self.unit(at) {
            unit::PERCENT => LengthPercentageAuto::percent(self.value(at)),
            unit::AUTO => LengthPercentageAuto::auto(),
            _ => LengthPercentageAuto::length(self.value(at)),
        }
    }

    fn min_size(&self, at: usize) -> LengthPercentageAuto {
        self.inset(at)
    }

    fn max_size(&self, at: usize) -> LengthPercentageAuto {
        match self.unit(at) {
            unit::PERCENT => LengthPercentageAuto::percent(self.value(at)),
            unit::NONE => LengthPercentageAuto::auto(),
            _ => LengthPercentageAuto::length(self.value(at)),
        }
    }

    fn dimension(&self, at: usize, allow_content: bool) -> Dimension {
        match self.unit(at) {
            unit::PERCENT => Dimension::percent(self.value(at)),
            unit::AUTO => Dimension::auto(),
            unit::MIN_CONTENT => Dimension::min_content(),
            unit::MAX_CONTENT => Dimension::max_content(),
            unit::FIT_CONTENT => Dimension::fit_content(),
            unit::STRETCH => Dimension::stretch(),
            unit::CONTENT if allow_content => Dimension::content(),
            _ => Dimension::length(self.value(at)),
        }
    }

    fn padding(&self, at: usize) -> LengthPercentage {
        match self.unit(at) {
            unit::PERCENT => LengthPercentage::percent(self.value(at)),
            _ => LengthPercentage::length(self.value(at)),
        }
    }

    fn overflow(&self, at: usize) -> Overflow {
        match read_signed(self.0[at]) {
            1 => Overflow::Clip,
            2 => Overflow::Hidden,
            3 => Overflow::Scroll,
            _ => Overflow::Visible,
        }
    }

    fn item_alignment(&self, at: usize) -> Option<AlignItems> {
        let code = self.0[at];
        if code.is_nan() {
            return None;
        }
        Some(match code as i64 {
            1 => AlignItems::START,
            2 => AlignItems::END,
            3 => AlignItems::CENTER,
            4 => AlignItems::STRETCH,
            5 => AlignItems::BASELINE,
            8 => AlignItems::FLEX_START,
            9 => AlignItems::FLEX_END,
            10 => AlignItems::SAFE_START,
            11 => AlignItems::SAFE_END,
            12 => AlignItems::SAFE_CENTER,
            13 => AlignItems::SAFE_FLEX_START,
            14 => AlignItems::SAFE_FLEX_END,
            _ => return None,
        })
    }

    fn content_alignment(&self, at: usize) -> Option<AlignContent> {
        let code = self.0[at];
        if code.is_nan() {
            return None;
        }
        Some(match code as i64 {
            1 => AlignContent::START,
            2 => AlignContent::END,
            3 => AlignContent::CENTER,
            4 => AlignContent::STRETCH,
            5 => AlignContent::SPACE_BETWEEN,
            6 => AlignContent::SPACE_AROUND,
            7 => AlignContent::SPACE_EVENLY,
            8 => AlignContent::FLEX_START,
            9 => AlignContent::FLEX_END,
            10 => AlignContent::SAFE_START,
            11 => AlignContent::SAFE_END,
            12 => AlignContent::SAFE_CENTER,
            13 => AlignContent::SAFE_FLEX_START,
            14 => AlignContent::SAFE_FLEX_END,
            _ => return None,
        })
    }

    fn grid_placement(&self, at: usize) -> GridPlacement<String> {
        let value = self.0[at + 1];
        match read_signed(self.0[at]) {
            // A zero span would mean nothing to the engine; it places the item as span 1.
            2 => GridPlacement::Span((value as i64).clamp(1, 65535) as u16),
            1 => taffy::style_helpers::line((value as i64).clamp(-32768, 32767) as i16),
            _ => GridPlacement::Auto,
        }
    }

    /// The engine style of the record, without grid templates (the caller adds them).
    pub fn style(&self) -> Style {
        let r = self;
        let table_role = r.table_role();
        let mut style = Style::DEFAULT;
        style.display = match read_signed(r.0[slot::DISPLAY]) {
            1 => Display::Flex,
            2 => Display::Grid,
            _ => Display::Block,
        };
        if matches!(table_role, role::TABLE | role::INLINE_TABLE | role::CELL)
            || (style.display == Display::Block && r.flags() & FLAG_FLOW_ROOT != 0)
        {
            style.display = Display::FlowRoot;
        }
        style.position = if read_signed(r.0[slot::POSITION]) == 2 || r.flags() & FLAG_FIXED_TO_VIEWPORT != 0 {
            Position::Absolute
        } else {
            Position::Relative
        };
        let flags = r.flags();
        style.float = if flags & FLAG_FLOAT_LEFT != 0 {
            taffy::Float::Left
        } else if flags & FLAG_FLOAT_RIGHT != 0 {
            taffy::Float::Right
        } else {
            taffy::Float::None
        };
        style.clear = match (flags & FLAG_CLEAR_LEFT != 0, flags & FLAG_CLEAR_RIGHT != 0) {
            (true, true) => taffy::Clear::Both,
            (true, false) => taffy::Clear::Left,
            (false, true) => taffy::Clear::Right,
            (false, false) => taffy::Clear::None,
        };
        style.inset = Rect {
            top: r.inset(slot::INSET_TOP),
            right: r.inset(slot::INSET_RIGHT),
            bottom: r.inset(slot::INSET_BOTTOM),
            left: r.inset(slot::INSET_LEFT),
        };
        style.size = Size { width: r.dimension(slot::WIDTH, false), height: r.dimension(slot::HEIGHT, false) };
        if matches!(table_role, role::TABLE | role::INLINE_TABLE) && style.size.width.is_auto() {
            style.size.width = Dimension::fit_content();
        }
        style.min_size = Size { width: r.min_size(slot::MIN_WIDTH), height: r.min_size(slot::MIN_HEIGHT) };
        style.max_size = Size { width: r.max_size(slot::MAX_WIDTH), height: r.max_size(slot::MAX_HEIGHT) };
        let ratio = r.0[slot::ASPECT_RATIO];
        style.aspect_ratio = if ratio.is_finite() && ratio > 0.0 && (ratio as f32).is_finite() {
            Some(ratio as f32)
        } else {
            None
        };
        style.margin = Rect {
            top: r.inset(slot::MARGIN_TOP),
            right: r.inset(slot::MARGIN_RIGHT),
            bottom: r.inset(slot::MARGIN_BOTTOM),
            left: r.inset(slot::MARGIN_LEFT),
        };
        style.padding = Rect {
            top: r.padding(slot::PADDING_TOP),
            right: r.padding(slot::PADDING_RIGHT),
            bottom: r.padding(slot::PADDING_BOTTOM),
            left: r.padding(slot::PADDING_LEFT),
        };
        style.border = Rect {
            top: LengthPercentage::length(r.value(slot::BORDER_TOP)),
            right: LengthPercentage::length(r.value(slot::BORDER_TOP + 1)),
            bottom: LengthPercentage::length(r.value(slot::BORDER_TOP + 2)),
            left: LengthPercentage::length(r.value(slot::BORDER_TOP + 3)),
        };
        style.gap = Size { width: r.padding(slot::COLUMN_GAP), height: r.padding(slot::ROW_GAP) };
        style.box_sizing =
            if read_signed(r.0[slot::BOX_SIZING]) == 1 { BoxSizing::BorderBox } else { BoxSizing::ContentBox };
        style.overflow = Point { x: r.overflow(slot::OVERFLOW_X), y: r.overflow(slot::OVERFLOW_Y) };
        style.flex_direction = match read_signed(r.0[slot::FLEX_DIRECTION]) {
            1 => FlexDirection::Column,
            2 => FlexDirection::RowReverse,
            3 => FlexDirection::ColumnReverse,
            _ => FlexDirection::Row,
        };
        style.flex_wrap = match read_signed(r.0[slot::FLEX_WRAP]) {
            1 => FlexWrap::Wrap,
            2 => FlexWrap::WrapReverse,
            _ => FlexWrap::NoWrap,
        };
        style.flex_grow = r.value(slot::FLEX_GROW);
        style.flex_shrink = r.value(slot::FLEX_SHRINK);
        style.flex_basis = r.dimension(slot::FLEX_BASIS, true);
        style.align_items = r.item_alignment(slot::ALIGN_ITEMS);
        style.align_self = r.item_alignment(slot::ALIGN_SELF);
        style.align_content = r.content_alignment(slot::ALIGN_CONTENT);
        style.justify_content = r.content_alignment(slot::JUSTIFY_CONTENT);
        style.justify_items = r.item_alignment(slot::JUSTIFY_ITEMS);
        style.justify_self = r.item_alignment(slot::JUSTIFY_SELF);
        style.grid_auto_flow = match read_signed(r.0[slot::GRID_AUTO_FLOW]) {
            1 => GridAutoFlow::Column,
            2 => GridAutoFlow::RowDense,
            3 => GridAutoFlow::ColumnDense,
            _ => GridAutoFlow::Row,
        };
        style.grid_column = Line {
            start: r.grid_placement(slot::GRID_COLUMN_START_KIND),
            end: r.grid_placement(slot::GRID_COLUMN_END_KIND),
        };
        style.grid_row =
            Line { start: r.grid_placement(slot::GRID_ROW_START_KIND), end: r.grid_placement(slot::GRID_ROW_END_KIND) };
        style
    }

    pub fn table_attributes(&self) -> TableAttributes {
        let r = self;
        let spacing = |value: f64| if value > 0.0 { value as f32 } else { 0.0 };
        let span = |value: f64, max: u64| match read_unsigned(value) {
            0 => 1,
            v => v.min(max) as u32,
        };
        TableAttributes {
            border: [
                r.value(slot::BORDER_TOP),
                r.value(slot::BORDER_TOP + 1),
                r.value(slot::BORDER_TOP + 2),
                r.value(slot::BORDER_TOP + 3),
            ],
            border_style: [
                read_clamped_u8(r.0[slot::BORDER_STYLE_TOP]),
                read_clamped_u8(r.0[slot::BORDER_STYLE_TOP + 1]),
                read_clamped_u8(r.0[slot::BORDER_STYLE_TOP + 2]),
                read_clamped_u8(r.0[slot::BORDER_STYLE_TOP + 3]),
            ],
            spacing_x: spacing(r.0[slot::BORDER_SPACING_X]),
            spacing_y: spacing(r.0[slot::BORDER_SPACING_Y]),
            colspan: span(r.0[slot::COLSPAN], 1000),
            rowspan: read_unsigned(r.0[slot::ROWSPAN]).min(65534) as u32,
            column_span: span(r.0[slot::COLUMN_SPAN], 1000),
            role: r.table_role(),
            vertical_align: read_clamped_u8(r.0[slot::VERTICAL_ALIGN]),
            fixed: r.0[slot::TABLE_LAYOUT_FIXED] != 0.0 && !r.0[slot::TABLE_LAYOUT_FIXED].is_nan(),
            collapse: r.0[slot::BORDER_COLLAPSE] != 0.0 && !r.0[slot::BORDER_COLLAPSE].is_nan(),
            caption_bottom: r.0[slot::CAPTION_SIDE_BOTTOM] != 0.0 && !r.0[slot::CAPTION_SIDE_BOTTOM].is_nan(),
        }
    }
}
