//! Column widths and the table width, in automatic and fixed table layout.

use std::rc::Rc;
use std::sync::atomic::{AtomicU64, Ordering};
use taffy::{
    AvailableSpace, BoxSizing, Dimension, Display, Float, LayoutInput, LengthPercentageAuto, Line, Overflow, Position,
    RequestedAxis, RunMode, Size, SizingMode,
};

use super::{cell_width_request, Cell, Len, TableGrid};
use crate::tree::LayoutArena;

/// A table whose percentage columns sum to 100% still wants room for its other columns: the
/// content maximum becomes unbounded. Shrink-to-fit ancestors must not inherit it, so a
/// max-content table is capped where Chromium caps it.
pub const UNBOUNDED_CONTENT_MAX: f32 = 3.3230698e35;
pub const TABLE_MAX_CONTENT_CAP: f32 = 1_000_000.0;

pub struct TableWidthInputs {
    pub spacing_x: f32,
    pub s_x: f32,
    pub pb_x: f32,
    pub content_box: bool,
    pub specified: Option<f32>,
    pub fixed: bool,
    pub available: AvailableSpace,
    pub parent_width: Option<f32>,
    pub caption_min: f32,
}

pub struct ColumnWidths {
    pub table_width: f32,
    pub columns: Vec<f32>,
}

/// Widths of n columns from their minimums, maximums, percentages and marks, filling `available`.
pub fn auto_widths(
    min: &[f32],
    max: &[f32],
    percents: &[f32],
    available: f32,
    extras: &[f32],
    constrained: &[bool],
    allow_constrained: bool,
) -> Vec<f32> {
    let n = min.len();
    if n == 0 {
        return Vec::new();
    }
    let target = available.max(min.iter().sum());
    let g0: Vec<f32> = min.to_vec();
    let percent_guess = |c: usize| (percents[c] * target + extras[c]).max(min[c]);
    let g1: Vec<f32> = (0..n).map(|c| if percents[c] > 0.0 { percent_guess(c) } else { min[c] }).collect();
    let g2: Vec<f32> = (0..n)
        .map(|c| {
            if percents[c] > 0.0 {
                percent_guess(c)
            } else if constrained[c] {
                max[c].max(min[c])
            } else {
                min[c]
            }
        })
        .collect();
    let g3: Vec<f32> =
        (0..n).map(|c| if percents[c] > 0.0 { percent_guess(c) } else { max[c].max(min[c]) }).collect();

    let mut previous = &g0;
    let mut previous_sum: f32 = g0.iter().sum();
    for guess in [&g1, &g2, &g3] {
        let sum: f32 = guess.iter().sum();
        if sum >= target && sum > previous_sum {
            let t = ((target - previous_sum) / (sum - previous_sum)).clamp(0.0, 1.0);
            return (0..n).map(|c| previous[c] + (guess[c] - previous[c]) * t).collect();
        }
        previous = guess;
        previous_sum = sum;
    }

    let excess = target - g3.iter().sum::<f32>();
    let auto: Vec<bool> = (0..n).map(|c| percents[c] == 0.0 && !constrained[c]).collect();
    let targets: Vec<bool> = if auto.iter().any(|&a| a) {
        auto
    } else {
        let constrained_zero: Vec<bool> = (0..n).map(|c| percents[c] == 0.0 && constrained[c]).collect();
        if allow_constrained && constrained_zero.iter().any(|&a| a) {
            constrained_zero
        } else {
            (0..n).map(|c| percents[c] > 0.0).collect()
        }
    };
    let mut weights: Vec<f32> = (0..n)
        .map(|c| {
            if !targets[c] {
                0.0
            } else if percents[c] > 0.0 {
                percents[c]
            } else {
                max[c]
            }
        })
        .collect();
    if weights.iter().sum::<f32>() == 0.0 {
        for c in 0..n {
            if targets[c] {
                weights[c] = 1.0;
            }
        }
    }
    if !weights.iter().any(|&w| w > 0.0) || !(excess > 0.0) {
        return g3;
    }
    let total: f32 = weights.iter().sum();
    (0..n)
        .map(|c| {
            if total > 0.0 {
                g3[c] + weights[c] / total * excess
            } else {
                g3[c] + (1.0 / n as f32) * excess
            }
        })
        .collect()
}

/// The one text leaf of a cell whose intrinsic widths are the leaf's and the cell's own padding and
/// border, as the cell's block layout sums them, with that sum; None for any other cell. Most cells
/// are one paragraph, and each is asked twice: this takes the cell's block layout out of it.
fn lone_leaf(arena: &LayoutArena, cell: usize) -> Option<(usize, f32)> {
    let node = &arena.arena_nodes[cell];
    let [leaf] = node.children[..] else { return None };
    let style = &*node.style;
    if !matches!(style.display, Display::Block | Display::FlowRoot)
        || style.overflow.x != Overflow::Visible
        || style.overflow.y != Overflow::Visible
        || style.aspect_ratio.is_some()
    {
        return None;
    }
    let px = |value: taffy::LengthPercentage| match Len::of(value) {
        Len::Px(v) => Some(v),
        _ => None,
    };
    let inset = (px(style.padding.left)? + px(style.border.left)?) + (px(style.padding.right)? + px(style.border.right)?);
    let entry = &arena.arena_nodes[leaf];
    let own = &*entry.style;
    let zero = |value: taffy::LengthPercentage| Len::of(value) == Len::Px(0.0);
    let no_margin = |value: LengthPercentageAuto| matches!(Len::of_auto(value), Len::Px(0.0)) || value.is_auto();
    let auto = |value: Dimension| value.is_auto();
    let auto_limit = |value: LengthPercentageAuto| value.is_auto();
    let plain = entry.children.is_empty()
        && entry.measure_index.is_some()
        && own.display != Display::None
        && own.position != Position::Absolute
        && own.float == Float::None
        && own.aspect_ratio.is_none()
        && auto(own.size.width)
        && auto(own.size.height)
        && auto_limit(own.min_size.width)
        && auto_limit(own.min_size.height)
        && auto_limit(own.max_size.width)
        && auto_limit(own.max_size.height)
        && no_margin(own.margin.left)
        && no_margin(own.margin.right)
        && zero(own.padding.left)
        && zero(own.padding.right)
        && zero(own.border.left)
        && zero(own.border.right);
    plain.then_some((leaf, inset))
}

/// What a block asks of a child for its part in the block's own intrinsic width.
fn lone_leaf_request(available: AvailableSpace) -> LayoutInput {
    LayoutInput {
        run_mode: RunMode::ComputeSize,
        sizing_mode: SizingMode::InherentSize,
        axis: RequestedAxis::Horizontal,
        known_dimensions: Size::NONE,
        known_dimensions_are_definite: Size { width: true, height: true },
        parent_size: Size::NONE,
        available_space: Size { width: available, height: AvailableSpace::MinContent },
        vertical_margins_are_collapsible: Line::TRUE,
    }
}

fn outer(length: f32, extra: f32, content_box: bool) -> f32 {
    if content_box {
        length + extra
    } else {
        length.max(extra)
    }
}

/// What the column widths read of the table's parts, before the table's width is chosen: the
/// columns' minimums, maximums, percentages and marks, and the table's minimum and maximum widths.
/// It is the same for every request of one computation (they differ in the room given), and kept
/// until the table's cache is dropped.
#[derive(Clone, Debug)]
pub struct ColumnPhase {
    key: PhaseKey,
    min_widths: Vec<f32>,
    max_widths: Vec<f32>,
    percents: Vec<f32>,
    extras: Vec<f32>,
    constrained: Vec<bool>,
    min_w: f32,
    max_w: f32,
}

/// The inputs a column phase reads.
#[derive(Clone, Copy, Debug, PartialEq)]
struct PhaseKey {
    spacing_x: f32,
    s_x: f32,
    pb_x: f32,
    fixed: bool,
    caption_min: f32,
    /// The room fixed layout shares out (0 in automatic layout, which does not read it).
    w0: f32,
}

fn phase_key(t: &TableWidthInputs) -> PhaseKey {
    let w0 = if t.fixed { (t.specified.unwrap_or(0.0) - t.pb_x - t.s_x).max(0.0) } else { 0.0 };
    PhaseKey { spacing_x: t.spacing_x, s_x: t.s_x, pb_x: t.pb_x, fixed: t.fixed, caption_min: t.caption_min, w0 }
}

/// The column widths and the table width, from `kept` when it was made for the same inputs (it is
/// replaced otherwise).
pub fn column_widths(
    arena: &mut LayoutArena,
    table: usize,
    grid: &TableGrid,
    t: &TableWidthInputs,
    kept: &mut Option<ColumnPhase>,
    columns: &mut Option<Box<KeptColumns>>,
) -> ColumnWidths {
    let key = phase_key(t);
    if kept.as_ref().is_none_or(|phase| phase.key != key) {
        let updated = columns.as_deref_mut().and_then(|columns| columns.update(arena, grid, t, key));
        *kept = Some(match updated {
            Some(arrays) => finish(arrays, t, key),
            None => column_phase(arena, grid, t, key, columns),
        });
    }
    let Some(phase) = kept.as_ref() else { unreachable!("made above") };
    solve(arena, table, phase, t)
}

/// Column minimums, maximums, percentages and marks.
#[derive(Clone, Debug, PartialEq)]
pub struct Arrays {
    min_widths: Vec<f32>,
    max_widths: Vec<f32>,
    percents: Vec<f32>,
    extras: Vec<f32>,
    constrained: Vec<bool>,
}

/// What the column elements give the columns (step 1).
fn column_elements(arena: &LayoutArena, grid: &TableGrid, t: &TableWidthInputs) -> Arrays {
    let c_count = grid.column_count;
    let mut min_widths = vec![0.0f32; c_count];
    let mut max_widths = vec![0.0f32; c_count];
    let mut percents = vec![0.0f32; c_count];
    let extras = vec![0.0f32; c_count];
    let mut constrained = vec![false; c_count];
    for column in &grid.columns {
        let own = Len::of_dimension(arena.arena_nodes[column.node].style.size.width);
        let length = match own {
            Len::Px(v) => Some(v),
            _ => column.group.and_then(|g| match Len::of_dimension(arena.arena_nodes[g].style.size.width) {
                Len::Px(v) => Some(v),
                _ => None,
            }),
        };
        for c in column.start..column.end.min(c_count) {
            if let Some(length) = length {
                min_widths[c] = min_widths[c].max(length);
                max_widths[c] = min_widths[c];
                constrained[c] = true;
            }
            percents[c] = if let Len::Pct(p) = own { p } else { 0.0 };
            if t.fixed && percents[c] > 0.0 {
                constrained[c] = true;
            }
        }
    }
    Arrays { min_widths, max_widths, percents, extras, constrained }
}

/// One cell's part in its column's widths, in automatic layout: its minimum and maximum, its
/// percentage and whether it has a length (which fixes its column).
#[derive(Clone, Copy, Debug, PartialEq)]
struct Contribution {
    min: f32,
    max: f32,
    percent: f32,
    length: bool,
}

/// What a cell's style gives its widths: content-box sizing, horizontal padding and border, its
/// outer length, its percentage, its minimum and maximum widths.
fn cell_width_style(style: &taffy::Style) -> (bool, f32, Option<f32>, f32, Len, Len) {
    let content_box = style.box_sizing == BoxSizing::ContentBox;
    let extra = Len::of(style.border.left).length_or_zero()
        + Len::of(style.border.right).length_or_zero()
        + Len::of(style.padding.left).length_or_zero()
        + Len::of(style.padding.right).length_or_zero();
    let width = Len::of_dimension(style.size.width);
    let length_outer = if let Len::Px(l) = width { Some(outer(l, extra, content_box)) } else { None };
    let cell_percent = match width {
        Len::Pct(p) => match Len::of_auto(style.max_size.width) {
            Len::Pct(m) if m < p => m,
            _ => p,
        },
        _ => 0.0,
    };
    (content_box, extra, length_outer, cell_percent, Len::of_auto(style.min_size.width), Len::of_auto(style.max_size.width))
}

/// A cell's minimum and maximum widths in automatic layout (measured at auto widths, the
/// measurements kept with its cache).
fn cell_contribution(arena: &mut LayoutArena, cell: Cell) -> Contribution {
    arena.column_cells_read.set(arena.column_cells_read.get() + 1);
    let style = &arena.arena_nodes[cell.node].style;
    let (content_box, extra, length_outer, cell_percent, min_style, max_style) = cell_width_style(style);
    // 3. Measuring the cell, at auto widths.
    let saved = (style.size.width, style.min_size.width, style.max_size.width);
    // A zero minimum width measures as auto does (a cell is no flex or grid item), so the usual
    // `min-width: 0` measures in its own style.
    let unchanged =
        saved.0.is_auto() && (saved.1.is_auto() || saved.1 == LengthPercentageAuto::length(0.0)) && saved.2.is_auto();
    let min_outer = if let Len::Px(m) = min_style { outer(m, extra, content_box) } else { 0.0 };
    let max_outer = if let Len::Px(x) = max_style { Some(outer(x, extra, content_box).max(min_outer)) } else { None };
    let (m, m_prime) = match arena.arena_nodes[cell.node].intrinsic_widths {
        Some(widths) => widths,
        None => {
            if !unchanged {
                let node = &mut arena.arena_nodes[cell.node];
                Rc::make_mut(&mut node.style).size.width = Dimension::auto();
                Rc::make_mut(&mut node.style).min_size.width = LengthPercentageAuto::auto();
                Rc::make_mut(&mut node.style).max_size.width = LengthPercentageAuto::auto();
                node.clear_cache();
            }
            let lone = lone_leaf(arena, cell.node);
            let mut intrinsic = |available: AvailableSpace| match lone {
                Some((leaf, inset)) => arena.compute_node(leaf, lone_leaf_request(available), None).size.width + inset,
                None => arena.compute_node(cell.node, cell_width_request(available), None).size.width,
            };
            let m = intrinsic(AvailableSpace::MinContent);
            let m_prime = match length_outer {
                Some(outer) => outer,
                None => intrinsic(AvailableSpace::MaxContent),
            };
            let node = &mut arena.arena_nodes[cell.node];
            if !unchanged {
                Rc::make_mut(&mut node.style).size.width = saved.0;
                Rc::make_mut(&mut node.style).min_size.width = saved.1;
                Rc::make_mut(&mut node.style).max_size.width = saved.2;
                node.clear_cache();
            }
            node.intrinsic_widths = Some((m, m_prime));
            (m, m_prime)
        }
    };
    let mut cell_min = m.max(min_outer);
    let mut m_prime = m_prime;
    if let Some(limit) = max_outer {
        cell_min = cell_min.min(limit);
        m_prime = m_prime.min(limit);
    }
    Contribution { min: cell_min, max: cell_min.max(m_prime), percent: cell_percent, length: length_outer.is_some() }
}

fn column_phase(
    arena: &mut LayoutArena,
    grid: &TableGrid,
    t: &TableWidthInputs,
    key: PhaseKey,
    kept: &mut Option<Box<KeptColumns>>,
) -> ColumnPhase {
    let base = column_elements(arena, grid, t);
    let Arrays { mut min_widths, mut max_widths, mut percents, mut extras, mut constrained } = base.clone();
    // The single-column cells' parts, kept for the next layout with the arrays they make.
    let mut singles: Vec<(usize, usize, Contribution)> = Vec::new();
    let mut spanning: Vec<Cell> = Vec::new();

    // 2. Cells, narrowest spans first.
    let mut order: Vec<usize> = (0..grid.cells.len()).collect();
    order.sort_by_key(|&i| grid.cells[i].colspan);
    let w0 = key.w0;
    for i in order {
        let cell = grid.cells[i];
        if t.fixed && cell.row != 0 {
            continue;
        }
        let span = cell.col..cell.col + cell.colspan;
        let style = &arena.arena_nodes[cell.node].style;
        let (content_box, extra, length_outer, cell_percent, _, _) = cell_width_style(style);

        if t.fixed {
            if length_outer.is_none() && !(cell_percent > 0.0) {
                continue;
            }
            // 4. The fixed rule.
            let unconstrained: Vec<usize> = span.clone().filter(|&c| !constrained[c]).collect();
            let n = unconstrained.len();
            if n == 0 {
                continue;
            }
            let used: f32 = span.clone().map(|c| percents[c] * w0 + min_widths[c]).sum();
            let share = match length_outer {
                Some(outer) => {
                    (outer - ((cell.colspan as f32 - 1.0) * t.spacing_x + used)).max(0.0) / n as f32
                }
                None => 0.0,
            };
            let mut percent_share = (cell_percent - span.clone().map(|c| percents[c]).sum::<f32>()).max(0.0);
            if n >= 2 {
                percent_share /= n as f32;
            }
            let extra_share = if content_box { extra / n as f32 } else { 0.0 };
            for c in unconstrained {
                min_widths[c] += share;
                max_widths[c] = min_widths[c];
                percents[c] = percent_share;
                if percent_share > 0.0 {
                    extras[c] = extra_share;
                }
                constrained[c] = true;
            }
            continue;
        }

        if cell.colspan != 1 {
            spanning.push(cell);
            continue;
        }
        let part = cell_contribution(arena, cell);
        // 5. Single-column rule.
        let c = cell.col;
        singles.push((cell.node, c, part));
        min_widths[c] = min_widths[c].max(part.min);
        max_widths[c] = max_widths[c].max(part.max);
        if part.length {
            constrained[c] = true;
        } else {
            percents[c] = percents[c].max(part.percent);
        }
    }

    let mut arrays = Arrays { min_widths, max_widths, percents, extras, constrained };
    if !t.fixed {
        // The spanning cells come after every single-column one (the sort is stable), over the
        // arrays the single-column cells made: those are what is kept and counted.
        *kept = Some(Box::new(KeptColumns::new(arena, key, base, &arrays, &singles)));
        for cell in spanning {
            spanning_rule(arena, &mut arrays, cell, t);
        }
    } else {
        *kept = None;
    }
    finish(arrays, t, key)
}

/// 6. A cell spanning columns spreads its minimum and maximum over the columns it spans.
fn spanning_rule(arena: &mut LayoutArena, arrays: &mut Arrays, cell: Cell, t: &TableWidthInputs) {
    let part = cell_contribution(arena, cell);
    let (cell_min, cell_max, cell_percent) = (part.min, part.max, part.percent);
    let Arrays { min_widths, max_widths, percents, extras, constrained } = arrays;
    let span = cell.col..cell.col + cell.colspan;
    if !part.length {
        let excess = (cell_percent - span.clone().map(|c| percents[c]).sum::<f32>()).max(0.0);
        let zero: Vec<usize> = span.clone().filter(|&c| percents[c] == 0.0).collect();
        let mz: f32 = zero.iter().map(|&c| max_widths[c]).sum();
        let count = zero.len() as f32;
        for &c in &zero {
            percents[c] = if mz > 0.0 { max_widths[c] / mz } else { 1.0 / count } * excess;
        }
    }
    let gap = (cell.colspan as f32 - 1.0) * t.spacing_x;
    let s = span;
    let spanned = auto_widths(
        &min_widths[s.clone()],
        &max_widths[s.clone()],
        &percents[s.clone()],
        cell_min - gap,
        &extras[s.clone()],
        &constrained[s.clone()],
        true,
    );
    for (k, c) in s.clone().enumerate() {
        min_widths[c] = spanned[k];
        max_widths[c] = max_widths[c].max(min_widths[c]);
    }
    let r = auto_widths(
        &min_widths[s.clone()],
        &max_widths[s.clone()],
        &percents[s.clone()],
        cell_max - gap,
        &extras[s.clone()],
        &constrained[s.clone()],
        part.length,
    );
    for (k, c) in s.enumerate() {
        max_widths[c] = max_widths[c].max(r[k]).max(min_widths[c]);
    }
}

/// Steps 7 and 8: the percentages normalised, the table's minimum and maximum widths.
fn finish(arrays: Arrays, t: &TableWidthInputs, key: PhaseKey) -> ColumnPhase {
    let Arrays { min_widths, max_widths, mut percents, extras, constrained } = arrays;
    let c_count = min_widths.len();
    // 7. Percentage normalisation.
    let total_percent: f32 = percents.iter().sum();
    if t.fixed {
        if total_percent > 1.0 {
            for p in &mut percents {
                *p /= total_percent;
            }
        }
    } else {
        let mut remainder = 1.0f32;
        for p in &mut percents {
            *p = p.min(remainder);
            remainder = (remainder - *p).max(0.0);
        }
    }
    let total_percent: f32 = percents.iter().sum();

    // 8. Minimum and maximum widths.
    let min_w = t.caption_min.max(t.pb_x + t.s_x + min_widths.iter().sum::<f32>());
    let mut content_max: f32 = max_widths.iter().sum();
    if !t.fixed {
        for c in 0..c_count {
            if percents[c] > 0.0 {
                content_max = content_max.max((max_widths[c] - extras[c]).max(0.0) / percents[c]);
            }
        }
        let others: f32 = (0..c_count).filter(|&c| percents[c] <= 0.0).map(|c| max_widths[c]).sum();
        if total_percent > 0.0 && others > 0.0 {
            content_max =
                content_max.max(if total_percent < 1.0 { others / (1.0 - total_percent) } else { UNBOUNDED_CONTENT_MAX });
        }
    }
    // AD-HOC: an unbounded content maximum would leak into shrink-to-fit ancestors as a width of
    // 1e35 px; Chromium caps a table's maximum there.
    content_max = content_max.min(TABLE_MAX_CONTENT_CAP);
    let max_w = min_w.max(t.pb_x + t.s_x + content_max);
    ColumnPhase { key, min_widths, max_widths, percents, extras, constrained, min_w, max_w }
}

static NEXT_TABLE: AtomicU64 = AtomicU64::new(1);

/// A table's column arrays as its single-column cells make them, kept from one layout of the table
/// to the next in automatic layout, with how many cells give each column its minimum, maximum and
/// percentage: a row added takes its cells' parts in, a row removed or a cell changed takes its old
/// part out, and the columns are found again from every cell only when a column loses the last
/// cell that set it. Cells spanning columns are spread over the kept arrays again at each layout
/// (from their kept widths: only a changed one is measured).
#[derive(Debug)]
pub struct KeptColumns {
    /// Names the table in its cells' parts.
    table: u64,
    key: PhaseKey,
    base: Arrays,
    arrays: Arrays,
    min_count: Vec<u32>,
    max_count: Vec<u32>,
    percent_count: Vec<u32>,
    length_count: Vec<u32>,
    cells: usize,
    /// The parts of its cells removed since (their nodes are gone).
    pub removed: Vec<ColumnPart>,
}

/// A cell's part in its table's columns, as last taken in.
#[derive(Clone, Copy, Debug)]
pub struct ColumnPart {
    pub table: u64,
    col: usize,
    part: Contribution,
}

impl ColumnPart {
    pub fn table(&self) -> u64 {
        self.table
    }
}

impl KeptColumns {
    fn new(arena: &mut LayoutArena, key: PhaseKey, base: Arrays, arrays: &Arrays, singles: &[(usize, usize, Contribution)]) -> Self {
        let n = arrays.min_widths.len();
        let mut kept = KeptColumns {
            table: NEXT_TABLE.fetch_add(1, Ordering::Relaxed),
            key,
            base,
            arrays: arrays.clone(),
            min_count: vec![0; n],
            max_count: vec![0; n],
            percent_count: vec![0; n],
            length_count: vec![0; n],
            cells: singles.len(),
            removed: Vec::new(),
        };
        for &(node, col, part) in singles {
            kept.count(col, &part, true);
            arena.arena_nodes[node].set_column_part(ColumnPart { table: kept.table, col, part });
        }
        kept
    }

    /// Counts a part in (or out) where it stands at its column's values.
    fn count(&mut self, c: usize, part: &Contribution, add: bool) {
        let step = |count: &mut u32| *count = if add { *count + 1 } else { count.saturating_sub(1) };
        if part.min == self.arrays.min_widths[c] {
            step(&mut self.min_count[c]);
        }
        if part.max == self.arrays.max_widths[c] {
            step(&mut self.max_count[c]);
        }
        if !part.length && part.percent > 0.0 && part.percent == self.arrays.percents[c] {
            step(&mut self.percent_count[c]);
        }
        if part.length {
            step(&mut self.length_count[c]);
        }
    }

    /// Takes a part in, as the single-column rule does.
    fn take_in(&mut self, c: usize, part: &Contribution) {
        let a = &mut self.arrays;
        if part.min > a.min_widths[c] {
            a.min_widths[c] = part.min;
            self.min_count[c] = 0;
        }
        if part.max > a.max_widths[c] {
            a.max_widths[c] = part.max;
            self.max_count[c] = 0;
        }
        if !part.length && part.percent > a.percents[c] {
            a.percents[c] = part.percent;
            self.percent_count[c] = 0;
        }
        if part.length {
            a.constrained[c] = true;
        }
        self.count(c, part, true);
    }

    /// Takes a part out; false where a column lost the last cell that set one of its values.
    fn take_out(&mut self, c: usize, part: &Contribution) -> bool {
        if c >= self.arrays.min_widths.len() {
            return false;
        }
        self.count(c, part, false);
        let (a, base) = (&self.arrays, &self.base);
        let lost = |count: u32, value: f32, own: f32| count == 0 && value != own;
        if lost(self.min_count[c], a.min_widths[c], base.min_widths[c])
            || lost(self.max_count[c], a.max_widths[c], base.max_widths[c])
            || lost(self.percent_count[c], a.percents[c], base.percents[c])
        {
            return false;
        }
        self.arrays.constrained[c] = base.constrained[c] || self.length_count[c] > 0;
        true
    }

    /// Names the table in its cells' parts.
    pub fn table(&self) -> u64 {
        self.table
    }

    /// The arrays for the table's cells now, or None where they must be found from every cell.
    fn update(&mut self, arena: &mut LayoutArena, grid: &TableGrid, t: &TableWidthInputs, key: PhaseKey) -> Option<Arrays> {
        if key != self.key || t.fixed || column_elements(arena, grid, t) != self.base {
            return None;
        }
        let removed = core::mem::take(&mut self.removed);
        for part in &removed {
            if !self.take_out(part.col, &part.part) {
                return None;
            }
        }
        let mut seen = 0usize;
        let mut added = 0usize;
        let mut spanning: Vec<Cell> = Vec::new();
        for &cell in &grid.cells {
            let node = &arena.arena_nodes[cell.node];
            let kept = node.column_part.as_deref().copied().filter(|part| part.table == self.table);
            if cell.colspan != 1 {
                // A cell that came to span columns gives up its single-column part.
                if let Some(part) = kept {
                    seen += 1;
                    if !self.take_out(part.col, &part.part) {
                        return None;
                    }
                    arena.arena_nodes[cell.node].column_part = None;
                }
                spanning.push(cell);
                continue;
            }
            if let Some(part) = kept {
                seen += 1;
                if part.col == cell.col && node.intrinsic_widths.is_some() {
                    added += 1;
                    continue;
                }
                if !self.take_out(part.col, &part.part) {
                    return None;
                }
            }
            added += 1;
            let part = cell_contribution(arena, cell);
            self.take_in(cell.col, &part);
            arena.arena_nodes[cell.node].set_column_part(ColumnPart { table: self.table, col: cell.col, part });
        }
        // A cell gone without its part taken out (moved to another table) leaves it counted here.
        if seen + removed.len() != self.cells {
            return None;
        }
        self.cells = added;
        let mut arrays = self.arrays.clone();
        // In the order a measure from every cell takes them: narrowest spans first.
        spanning.sort_by_key(|cell| cell.colspan);
        for cell in spanning {
            spanning_rule(arena, &mut arrays, cell, t);
        }
        Some(arrays)
    }
}

fn solve(arena: &LayoutArena, table: usize, phase: &ColumnPhase, t: &TableWidthInputs) -> ColumnWidths {
    let ColumnPhase { min_widths, max_widths, percents, extras, constrained, min_w, max_w, .. } = phase;
    let (min_w, max_w) = (*min_w, *max_w);

    // 9. The table width.
    let mut w = match t.specified {
        Some(s) => min_w.max(s),
        None => match t.available {
            AvailableSpace::Definite(a) => min_w.max(a.min(max_w)),
            AvailableSpace::MinContent => min_w,
            AvailableSpace::MaxContent => max_w,
        },
    };
    let table_style = &arena.arena_nodes[table].style;
    let addition = if t.content_box { t.pb_x } else { 0.0 };
    if let Some(min) = Len::of_auto(table_style.min_size.width).resolve(t.parent_width) {
        w = w.max(min + addition);
    }
    if t.specified.is_none() {
        if let Some(max) = Len::of_auto(table_style.max_size.width).resolve(t.parent_width) {
            w = w.min(min_w.max(max + addition));
        }
    }
    let space = (w - t.pb_x - t.s_x).max(0.0);

    // 10. Column widths.
    let columns = if !t.fixed {
        auto_widths(&min_widths, &max_widths, &percents, space, &extras, &constrained, true)
    } else {
        fixed_widths(&min_widths, &percents, &extras, &constrained, space)
    };
    let w = w.max(t.pb_x + t.s_x + columns.iter().sum::<f32>());
    ColumnWidths { table_width: w, columns }
}

fn fixed_widths(min: &[f32], percents: &[f32], extras: &[f32], constrained: &[bool], space: f32) -> Vec<f32> {
    let n = min.len();
    let is_auto = |c: usize| percents[c] == 0.0 && !constrained[c];
    let has_auto = (0..n).any(is_auto);
    let percent_total: f32 = (0..n).filter(|&c| percents[c] > 0.0).map(|c| percents[c] * space + extras[c]).sum();
    let length_total: f32 = (0..n).filter(|&c| !(percents[c] > 0.0) && !is_auto(c)).map(|c| min[c]).sum();
    let mut scale = 1.0f32;
    if length_total > 0.0 {
        let room = (space - percent_total).max(0.0);
        if length_total > space || (!has_auto && room > length_total) {
            scale = room / length_total;
        }
    }
    let mut widths = vec![0.0f32; n];
    for c in 0..n {
        if !(percents[c] > 0.0) && !is_auto(c) {
            widths[c] = min[c] * scale;
        }
    }
    let rest = (space - widths.iter().sum::<f32>()).max(0.0);
    let factor = if percent_total <= 0.0 || (has_auto && rest >= percent_total) { 1.0 } else { rest / percent_total };
    for c in 0..n {
        if percents[c] > 0.0 {
            widths[c] = (percents[c] * space + extras[c]) * factor;
        }
    }
    let remaining = space - widths.iter().sum::<f32>();
    if remaining > 0.0 {
        if has_auto {
            let autos = (0..n).filter(|&c| is_auto(c)).count() as f32;
            for c in 0..n {
                if is_auto(c) {
                    widths[c] += remaining / autos;
                }
            }
        } else if n > 0 && (0..n).all(|c| constrained[c] && percents[c] == 0.0 && min[c] == 0.0) {
            for w in &mut widths {
                *w += remaining / n as f32;
            }
        }
    }
    widths
}
