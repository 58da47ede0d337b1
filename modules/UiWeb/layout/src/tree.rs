//! The layout arena: the tree Taffy works on during one computation, and the node dispatch that
//! decides which algorithm lays each node out.

use core::ffi::c_void;
use std::cell::Cell;
use std::rc::Rc;

use taffy::{
    BlockItemStyle, BoxGenerationMode, BoxSizing, Contain, CoreStyle, Dimension, Direction, LengthPercentage,
    LengthPercentageAuto, Overflow, Point, Position, Rect,
    compute_block_layout, compute_cached_layout, compute_flexbox_layout, compute_grid_layout, compute_hidden_layout,
    compute_leaf_layout, AvailableSpace, BlockContext, Cache, CacheTree, Display, Layout, LayoutBlockContainer,
    LayoutFlexboxContainer, LayoutGridContainer, LayoutInput, LayoutOutput, LayoutPartialTree, NodeId, RunMode, Size,
    Style, TraversePartialTree, TraverseTree,
};

/// The leaf-measure callback of the C interface.
pub type MeasureFn = unsafe extern "C" fn(
    context: *mut c_void,
    node_index: u32,
    known_width_defined: i32,
    known_height_defined: i32,
    available_width_kind: i32,
    width: *mut f64,
    height: *mut f64,
    baseline: *mut f64,
    known_width: f64,
    known_height: f64,
    available_width: f64,
);

/// Table display roles as the node table codes them.
pub mod role {
    pub const NONE: u8 = 0;
    pub const TABLE: u8 = 1;
    pub const INLINE_TABLE: u8 = 2;
    pub const ROW_GROUP: u8 = 3;
    pub const HEADER_GROUP: u8 = 4;
    pub const FOOTER_GROUP: u8 = 5;
    pub const ROW: u8 = 6;
    pub const CELL: u8 = 7;
    pub const CAPTION: u8 = 8;
    pub const COLUMN: u8 = 9;
    pub const COLUMN_GROUP: u8 = 10;
}

/// What the table layout needs of a node beyond its engine style.
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct TableAttributes {
    /// top, right, bottom, left (px)
    pub border: [f32; 4],
    /// top, right, bottom, left
    pub border_style: [u8; 4],
    pub spacing_x: f32,
    pub spacing_y: f32,
    pub colspan: u32,
    pub rowspan: u32,
    pub column_span: u32,
    pub role: u8,
    pub vertical_align: u8,
    pub fixed: bool,
    pub collapse: bool,
    pub caption_bottom: bool,
}

impl Default for TableAttributes {
    fn default() -> Self {
        Self::DEFAULT
    }
}

impl TableAttributes {
    pub const DEFAULT: Self = Self {
        border: [0.0; 4],
        border_style: [0; 4],
        spacing_x: 0.0,
        spacing_y: 0.0,
        colspan: 1,
        rowspan: 1,
        column_span: 1,
        role: role::NONE,
        vertical_align: 0,
        fixed: false,
        collapse: false,
        caption_bottom: false,
    };
}

/// One solved table edge: a collapsed border segment (sides 0 to 3) or a cell area (side 5), in
/// the table border box's coordinates.
#[derive(Clone, Copy, Debug)]
pub struct EdgeRecord {
    pub left: f32,
    pub right: f32,
    pub top: f32,
    pub bottom: f32,
    pub source: usize,
    pub side: u32,
}

#[derive(Default, Debug)]
pub struct TableResults {
    pub edges: Vec<EdgeRecord>,
    /// (height of the top captions, height of the table grid)
    pub grid: Option<(f32, f32)>,
    pub first_baseline: Option<f32>,
    /// The table's own half widths in the collapsing model (top, right, bottom, left).
    pub collapsed_border: Option<taffy::Rect<f32>>,
    /// Its parts sorted into a grid and what its columns read of them, kept from one layout of
    /// the table to the next while its cache holds (a computation asks a table for its widths and
    /// then lays it out); dropped with its cache and when the records are numbered anew.
    pub parts: Option<Box<(crate::table::TableGrid, Option<crate::table::columns::ColumnPhase>)>>,
    /// Its columns' arrays and counts, kept across layouts (see KeptColumns).
    pub columns: Option<Box<crate::table::columns::KeptColumns>>,
}

/// One axis of a laid-out grid: each track's (start, end) from the container's border-box edge,
/// and which of them are explicit (the first and how many).
#[derive(Debug, Default)]
pub struct GridAxisTracks {
    pub lines: Vec<(f32, f32)>,
    pub first_explicit: u16,
    pub explicit: u16,
}

pub struct Node {
    /// Shared by nodes decoded from records that differ in their parent alone (a page's rows and
    /// their texts); written through Rc::make_mut.
    pub style: Rc<Style>,
    pub children: Vec<usize>,
    pub measure_index: Option<u32>,
    pub cache: Cache,
    /// Held apart where they are not the defaults (a table part's, a bordered box's): most boxes
    /// are neither, and read the defaults through table().
    pub table_attributes: Option<Box<TableAttributes>>,
    pub table_results: Option<Box<TableResults>>,
    /// A grid container's laid-out columns, then rows.
    pub grid_tracks: Option<Box<(GridAxisTracks, GridAxisTracks)>>,
    pub layout: Layout,
    /// Its direction is rtl: its block-level children are set against its right edge.
    pub rtl: bool,
    /// A table cell's vertical alignment shift, added to its children's places by the table's last
    /// layout (a cached cell keeps them shifted).
    pub content_offset: f32,
    /// Where its cell's own layout placed it before that shift (see content_offset).
    pub unshifted_y: f32,
    /// The computation of the arena in which this box last dropped a kept cache (see
    /// LayoutArena::floats_kept).
    pub pass: u32,
    /// A table cell's min-content and max-content widths, kept with its cache and dropped with it:
    /// the engine's cache keeps a few sizes a box and drops the oldest, and a table asks every cell
    /// for both widths in each of its passes.
    pub intrinsic_widths: Option<(f32, f32)>,
    /// A table cell's layouts at an auto height, where its own height is not auto: its row's
    /// height is found from them, apart from the layouts of its own style.
    pub auto_height_cache: Option<Box<Cache>>,
    /// A table cell's part in its table's column widths, as the table last took it in; kept when
    /// its cache is dropped, so that the table can take the old part out.
    pub column_part: Option<Box<crate::table::columns::ColumnPart>>,
}

impl Node {
    pub fn new(style: Style, table: TableAttributes) -> Self {
        Self::sharing(Rc::new(style), table)
    }

    pub fn sharing(style: Rc<Style>, table: TableAttributes) -> Self {
        Self {
            style,
            children: Vec::new(),
            measure_index: None,
            cache: Cache::new(),
            table_attributes: (table != TableAttributes::default()).then(|| Box::new(table)),
            table_results: None,
            grid_tracks: None,
            layout: Layout::with_order(0),
            rtl: false,
            content_offset: 0.0,
            unshifted_y: 0.0,
            pass: 0,
            intrinsic_widths: None,
            auto_height_cache: None,
            column_part: None,
        }
    }

    /// Its table attributes (the defaults for most boxes).
    #[inline]
    pub fn table(&self) -> &TableAttributes {
        static DEFAULT: TableAttributes = TableAttributes::DEFAULT;
        self.table_attributes.as_deref().unwrap_or(&DEFAULT)
    }

    /// Drops the cached layouts and the widths kept beside them.
    pub fn clear_cache(&mut self) {
        self.cache.clear();
        self.intrinsic_widths = None;
        if let Some(results) = &mut self.table_results {
            results.parts = None;
        }
        if let Some(cache) = &mut self.auto_height_cache {
            cache.clear();
        }
    }

    /// Keeps its part in its table's columns (in the room of the one before).
    pub fn set_column_part(&mut self, part: crate::table::columns::ColumnPart) {
        match &mut self.column_part {
            Some(kept) => **kept = part,
            None => self.column_part = Some(Box::new(part)),
        }
    }

    /// Puts its auto-height layouts in place of its own (and back again).
    pub fn swap_auto_height_cache(&mut self) {
        let held = self.auto_height_cache.get_or_insert_with(|| Box::new(Cache::new()));
        core::mem::swap(&mut self.cache, held);
    }

    pub fn is_absolute(&self) -> bool {
        self.style.position == taffy::Position::Absolute
    }
}

pub struct LayoutArena {
    pub arena_nodes: Vec<Node>,
    pub measure: Option<MeasureFn>,
    pub measure_context: *mut c_void,
    /// Widths and heights from the callback that were NaN, infinite or negative (and were laid
    /// out as 0).
    pub rejected_measurements: Cell<u64>,
    pub measure_calls: Cell<u64>,
    /// Boxes laid out, not answered from their caches.
    pub laid_out: Cell<u64>,
    /// Cells whose widths a table's columns read (each cell once per table measure, or each
    /// added, changed and spanning cell when the columns are kept).
    pub column_cells_read: Cell<u64>,
    /// The content-box width of the block container being laid out, against which its in-flow
    /// children's vertical percentage paddings resolve (None under intrinsic sizing).
    block_inner_width: Cell<Option<f32>>,
    /// A kept arena holds floats: a block container laid out in its parent's formatting context
    /// places its floats into that context as it is laid out, so it answers from no cache kept from
    /// an earlier computation (`pass` counts them). Boxes with their own formatting context, floats
    /// among them, and leaves keep theirs.
    pub floats_kept: bool,
    pub pass: u32,
}

#[inline(always)]
fn id(node: usize) -> NodeId {
    NodeId::from(node)
}

#[inline(always)]
fn ix(node: NodeId) -> usize {
    usize::from(node)
}

/// A measurement as the engine may use it: anything not finite and non-negative poisons every
/// size that sums it, so it lays out as 0.
fn sanitize_measurement(value: f64, rejected: &Cell<u64>) -> f32 {
    let narrowed = value as f32;
    if narrowed.is_finite() && narrowed >= 0.0 {
        narrowed
    } else {
        rejected.set(rejected.get() + 1);
        0.0
    }
}

impl LayoutArena {
    pub fn with_capacity(capacity: usize, measure: Option<MeasureFn>, measure_context: *mut c_void) -> Self {
        Self {
            arena_nodes: Vec::with_capacity(capacity),
            measure,
            measure_context,
            rejected_measurements: Cell::new(0),
            measure_calls: Cell::new(0),
            laid_out: Cell::new(0),
            column_cells_read: Cell::new(0),
            block_inner_width: Cell::new(None),
            floats_kept: false,
            pass: 0,
        }
    }

    pub fn push(&mut self, node: Node) -> usize {
        self.arena_nodes.push(node);
        self.arena_nodes.len() - 1
    }

    /// The one path through which every node is laid out.
    pub fn compute_node(&mut self, node: usize, inputs: LayoutInput, bfc: Option<&mut BlockContext<'_>>) -> LayoutOutput {
        if inputs.run_mode == RunMode::PerformHiddenLayout {
            return compute_hidden_layout(self, id(node));
        }
        if self.floats_kept && bfc.is_some() {
            let entry = &mut self.arena_nodes[node];
            if entry.pass != self.pass && !entry.children.is_empty() {
                entry.pass = self.pass;
                entry.clear_cache();
            }
        }
        compute_cached_layout(self, id(node), inputs, |tree, node_id, inputs| tree.dispatch(ix(node_id), inputs, bfc))
    }

    fn dispatch(&mut self, node: usize, inputs: LayoutInput, bfc: Option<&mut BlockContext<'_>>) -> LayoutOutput {
        self.laid_out.set(self.laid_out.get() + 1);
        let entry = &self.arena_nodes[node];
        let table_role = entry.table().role;
        if table_role == role::TABLE || table_role == role::INLINE_TABLE {
            return crate::table::compute_table(self, node, inputs);
        }
        let has_children = !entry.children.is_empty();
        match (entry.style.display, has_children) {
            (Display::None, _) => compute_hidden_layout(self, id(node)),
            (_, false) => self.compute_leaf(node, inputs),
            (Display::Block, true) => self.block_layout(node, inputs, bfc),
            (Display::FlowRoot, true) => self.block_layout(node, inputs, None),
            (Display::Flex, true) => compute_flexbox_layout(self, id(node), inputs),
            (Display::Grid, true) => compute_grid_layout(self, id(node), inputs),
        }
    }

    /// What a box's cached layout is keyed on. Its container's block size reaches a box's own
    /// layout only through its percentage heights (its margins, paddings and borders resolve
    /// against the container's width, its children's percentages against its own size), so without
    /// them its layout is kept when that size changes: a flex column or an absolutely placed box
    /// that grows by an appended item keeps the items it had. Table parts keep the whole key.
    fn cache_key(&self, node: usize, input: &LayoutInput) -> LayoutInput {
        let mut keyed = *input;
        if input.run_mode == RunMode::PerformLayout && input.parent_size.height.is_some() {
            let entry = &self.arena_nodes[node];
            let style = entry.style.as_ref();
            let reads_height = CoreStyle::size(style).height.into_raw().uses_percentage()
                || CoreStyle::min_size(style).height.into_raw().uses_percentage()
                || CoreStyle::max_size(style).height.into_raw().uses_percentage();
            if !reads_height && entry.table().role == role::NONE {
                keyed.parent_size.height = None;
            }
        }
        keyed
    }

    fn block_layout(&mut self, node: usize, inputs: LayoutInput, bfc: Option<&mut BlockContext<'_>>) -> LayoutOutput {
        let inner = self.content_box_width(node, &inputs);
        let outer = self.block_inner_width.replace(inner);
        let output = compute_block_layout(self, id(node), inputs, bfc);
        self.block_inner_width.set(outer);
        output
    }

    /// The content-box width a block container will have, when the request fixes it.
    fn content_box_width(&self, node: usize, inputs: &LayoutInput) -> Option<f32> {
        let style = &self.arena_nodes[node].style;
        let basis = inputs.parent_size.width;
        let horizontal = |side: Rect<LengthPercentage>| {
            let resolve = |v: LengthPercentage| match v.expand() {
                taffy::ExpandedLengthPercentage::Length(l) => l,
                taffy::ExpandedLengthPercentage::Percent(p) => basis.map_or(0.0, |b| p * b),
                #[allow(unreachable_patterns)]
                _ => 0.0,
            };
            resolve(side.left) + resolve(side.right)
        };
        let inset = horizontal(style.padding) + horizontal(style.border);
        let border_box = inputs.known_dimensions.width.or_else(|| {
            let own = match style.size.width.expand() {
                taffy::ExpandedDimension::Length(l) => Some(l),
                taffy::ExpandedDimension::Percent(p) => basis.map(|b| p * b),
                _ => None,
            };
            own.map(|w| if style.box_sizing == BoxSizing::ContentBox { w + inset } else { w })
        })?;
        Some((border_box - inset).max(0.0))
    }

    fn compute_leaf(&mut self, node: usize, inputs: LayoutInput) -> LayoutOutput {
        let entry = &self.arena_nodes[node];
        let measure_index = entry.measure_index;
        let measure = self.measure;
        let context = self.measure_context;
        let rejected = &self.rejected_measurements;
        let calls = &self.measure_calls;
        let mut baseline: Option<f32> = None;
        let mut output = compute_leaf_layout(
            inputs,
            &*entry.style,
            |_, _| 0.0,
            |known: Size<Option<f32>>, available: Size<AvailableSpace>| {
                let (Some(index), Some(measure)) = (measure_index, measure) else {
                    return Size::ZERO;
                };
                let (width_kind, available_width) = match available.width {
                    AvailableSpace::Definite(value) => (0, value as f64),
                    AvailableSpace::MinContent => (1, 0.0),
                    AvailableSpace::MaxContent => (2, 0.0),
                };
                let mut width = 0.0f64;
                let mut height = 0.0f64;
                let mut first_baseline = f64::NAN;
                calls.set(calls.get() + 1);
                // SAFETY: the caller of the entry supplied the callback and its context for the
                // duration of the call; the three result pointers are locals.
                unsafe {
                    measure(
                        context,
                        index,
                        known.width.is_some() as i32,
                        known.height.is_some() as i32,
                        width_kind,
                        &mut width,
                        &mut height,
                        &mut first_baseline,
                        known.width.unwrap_or(0.0) as f64,
                        known.height.unwrap_or(0.0) as f64,
                        available_width,
                    );
                }
                let narrowed = first_baseline as f32;
                baseline = if narrowed.is_finite() { Some(narrowed) } else { None };
                Size { width: sanitize_measurement(width, rejected), height: sanitize_measurement(height, rejected) }
            },
        );
        if baseline.is_some() {
            output.baselines.first = baseline;
        }
        output
    }

    pub fn clear_cache(&mut self, node: usize) {
        self.arena_nodes[node].clear_cache();
    }
}

pub struct ChildIter<'a>(core::slice::Iter<'a, usize>);

impl Iterator for ChildIter<'_> {
    type Item = NodeId;
    #[inline(always)]
    fn next(&mut self) -> Option<NodeId> {
        self.0.next().map(|child| id(*child))
    }
}

impl TraversePartialTree for LayoutArena {
    type ChildIter<'a> = ChildIter<'a>;

    fn child_ids(&self, parent: NodeId) -> Self::ChildIter<'_> {
        ChildIter(self.arena_nodes[ix(parent)].children.iter())
    }

    fn child_count(&self, parent: NodeId) -> usize {
        self.arena_nodes[ix(parent)].children.len()
    }

    fn get_child_id(&self, parent: NodeId, child_index: usize) -> NodeId {
        id(self.arena_nodes[ix(parent)].children[child_index])
    }
}

impl TraverseTree for LayoutArena {}

impl LayoutPartialTree for LayoutArena {
    type CoreContainerStyle<'a> = &'a Style;
    type CustomIdent = String;

    fn get_core_container_style(&self, node: NodeId) -> Self::CoreContainerStyle<'_> {
        &self.arena_nodes[ix(node)].style
    }

    fn resolve_calc_value(&self, _val: *const (), _basis: f32) -> f32 {
        0.0
    }

    fn set_unrounded_layout(&mut self, node: NodeId, layout: &Layout) {
        self.arena_nodes[ix(node)].layout = *layout;
    }

    fn compute_child_layout(&mut self, node: NodeId, inputs: LayoutInput) -> LayoutOutput {
        self.compute_node(ix(node), inputs, None)
    }
}

impl CacheTree for LayoutArena {
    fn cache_get(&mut self, node: NodeId, input: &LayoutInput) -> Option<LayoutOutput> {
        let keyed = self.cache_key(ix(node), input);
        self.arena_nodes[ix(node)].cache.get(&keyed)
    }

    fn cache_store(&mut self, node: NodeId, input: &LayoutInput, output: LayoutOutput) {
        let keyed = self.cache_key(ix(node), input);
        self.arena_nodes[ix(node)].cache.store(&keyed, output)
    }

    fn cache_clear(&mut self, node: NodeId) {
        self.arena_nodes[ix(node)].clear_cache();
    }
}

/// A block container's view of an in-flow child's style: vertical percentage paddings resolved
/// against the container's content width, as CSS resolves every percentage padding. (The block
/// algorithm would resolve them against the container's height.)
pub struct BlockChildStyle<'a> {
    style: &'a Style,
    padding: Rect<LengthPercentage>,
}

impl CoreStyle for BlockChildStyle<'_> {
    type CustomIdent = String;
    fn box_generation_mode(&self) -> BoxGenerationMode {
        self.style.box_generation_mode()
    }
    fn is_block(&self) -> bool {
        self.style.is_block()
    }
    fn is_compressible_replaced(&self) -> bool {
        self.style.is_compressible_replaced()
    }
    fn box_sizing(&self) -> BoxSizing {
        CoreStyle::box_sizing(&self.style)
    }
    fn direction(&self) -> Direction {
        CoreStyle::direction(&self.style)
    }
    fn overflow(&self) -> Point<Overflow> {
        CoreStyle::overflow(&self.style)
    }
    fn scrollbar_width(&self) -> f32 {
        CoreStyle::scrollbar_width(&self.style)
    }
    fn position(&self) -> Position {
        CoreStyle::position(&self.style)
    }
    fn inset(&self) -> Rect<LengthPercentageAuto> {
        CoreStyle::inset(&self.style)
    }
    fn size(&self) -> Size<Dimension> {
        CoreStyle::size(&self.style)
    }
    fn min_size(&self) -> Size<LengthPercentageAuto> {
        CoreStyle::min_size(&self.style)
    }
    fn max_size(&self) -> Size<LengthPercentageAuto> {
        CoreStyle::max_size(&self.style)
    }
    fn aspect_ratio(&self) -> Option<f32> {
        CoreStyle::aspect_ratio(&self.style)
    }
    fn margin(&self) -> Rect<LengthPercentageAuto> {
        CoreStyle::margin(&self.style)
    }
    fn padding(&self) -> Rect<LengthPercentage> {
        self.padding
    }
    fn border(&self) -> Rect<LengthPercentage> {
        CoreStyle::border(&self.style)
    }
    fn contain(&self) -> Contain {
        CoreStyle::contain(&self.style)
    }
}

impl BlockItemStyle for BlockChildStyle<'_> {
    fn is_table(&self) -> bool {
        BlockItemStyle::is_table(&self.style)
    }
    fn float(&self) -> taffy::Float {
        BlockItemStyle::float(&self.style)
    }
    fn clear(&self) -> taffy::Clear {
        BlockItemStyle::clear(&self.style)
    }
}

impl LayoutBlockContainer for LayoutArena {
    type BlockContainerStyle<'a> = &'a Style;
    type BlockItemStyle<'a> = BlockChildStyle<'a>;

    fn get_block_container_style(&self, node: NodeId) -> Self::BlockContainerStyle<'_> {
        &self.arena_nodes[ix(node)].style
    }

    fn get_block_child_style(&self, child: NodeId) -> Self::BlockItemStyle<'_> {
        let style = &self.arena_nodes[ix(child)].style;
        let mut padding = style.padding;
        if style.position != Position::Absolute {
            let basis = self.block_inner_width.get();
            let vertical = |v: LengthPercentage| match v.expand() {
                taffy::ExpandedLengthPercentage::Percent(p) => LengthPercentage::length(basis.map_or(0.0, |b| p * b)),
                _ => v,
            };
            padding.top = vertical(padding.top);
            padding.bottom = vertical(padding.bottom);
        }
        BlockChildStyle { style, padding }
    }

    fn compute_block_child_layout(
        &mut self,
        node: NodeId,
        inputs: LayoutInput,
        bfc: Option<&mut BlockContext<'_>>,
    ) -> LayoutOutput {
        self.compute_node(ix(node), inputs, bfc)
    }
}

impl LayoutFlexboxContainer for LayoutArena {
    type FlexboxContainerStyle<'a> = &'a Style;
    type FlexboxItemStyle<'a> = &'a Style;

    fn get_flexbox_container_style(&self, node: NodeId) -> Self::FlexboxContainerStyle<'_> {
        &self.arena_nodes[ix(node)].style
    }

    fn get_flexbox_child_style(&self, child: NodeId) -> Self::FlexboxItemStyle<'_> {
        &self.arena_nodes[ix(child)].style
    }
}

impl LayoutGridContainer for LayoutArena {
    type GridContainerStyle<'a> = &'a Style;
    type GridItemStyle<'a> = &'a Style;

    fn get_grid_container_style(&self, node: NodeId) -> Self::GridContainerStyle<'_> {
        &self.arena_nodes[ix(node)].style
    }

    fn get_grid_child_style(&self, child: NodeId) -> Self::GridItemStyle<'_> {
        &self.arena_nodes[ix(child)].style
    }

    // Kept for getComputedStyle, which reads a grid's templates as the laid-out track sizes.
    fn set_detailed_grid_info(&mut self, node: NodeId, info: taffy::DetailedGridInfo<Self::CustomIdent>) {
        let lines = |tracks: &taffy::DetailedGridTracksInfo<Self::CustomIdent>| GridAxisTracks {
            lines: tracks.positions.iter().map(|line| (line.start, line.end)).collect(),
            first_explicit: tracks.negative_implicit_tracks,
            explicit: tracks.explicit_tracks,
        };
        self.arena_nodes[ix(node)].grid_tracks = Some(Box::new((lines(&info.columns), lines(&info.rows))));
    }
}
