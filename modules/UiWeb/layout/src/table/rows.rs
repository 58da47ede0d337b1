//! Row heights and baselines: every cell laid out once at its final width, row-spanning cells,
//! row groups and table heights spread over the rows.

use std::rc::Rc;
use taffy::{AvailableSpace, BoxSizing, Dimension, Display, LayoutOutput, RunMode};

use super::{cell_request, Len, TableGrid};
use crate::tree::LayoutArena;

pub struct RowInputs<'a> {
    pub column_widths: &'a [f32],
    pub spacing_x: f32,
    pub spacing_y: f32,
    pub table_width: f32,
    pub table_height: Option<f32>,
    pub content_height: Option<f32>,
    pub pb_y: f32,
    pub mode: RunMode,
}

/// Whether a box's own lengths read its parent's width: percentages or calculations among its
/// sizes, paddings, borders, margins and offsets.
fn reads_parent_width(style: &taffy::Style) -> bool {
    use taffy::{ExpandedDimension as D, ExpandedLengthPercentage as P, ExpandedLengthPercentageAuto as A};
    let plain = |v: taffy::LengthPercentage| matches!(v.expand(), P::Length(_));
    let plain_auto = |v: taffy::LengthPercentageAuto| matches!(v.expand(), A::Length(_) | A::Auto);
    let plain_size = |v: Dimension| matches!(v.expand(), D::Length(_) | D::Auto);
    let sides =
        |r: taffy::Rect<taffy::LengthPercentage>| plain(r.top) && plain(r.right) && plain(r.bottom) && plain(r.left);
    let sides_auto = |r: taffy::Rect<taffy::LengthPercentageAuto>| {
        plain_auto(r.top) && plain_auto(r.right) && plain_auto(r.bottom) && plain_auto(r.left)
    };
    let size = |s: taffy::Size<Dimension>| plain_size(s.width) && plain_size(s.height);
    let limits = |s: taffy::Size<taffy::LengthPercentageAuto>| plain_auto(s.width) && plain_auto(s.height);
    !(sides(style.padding)
        && sides(style.border)
        && sides_auto(style.margin)
        && sides_auto(style.inset)
        && size(style.size)
        && limits(style.min_size)
        && limits(style.max_size))
}

pub struct CellResult {
    pub output: LayoutOutput,
    pub height: f32,
    pub baseline: f32,
}

pub struct RowPass {
    pub heights: Vec<f32>,
    pub baselines: Vec<f32>,
    pub cells: Vec<CellResult>,
}

/// The style height of a part: a length, or a percentage of the table's content height when
/// the table has a definite height.
fn specified_height(value: Dimension, content_height: Option<f32>) -> Option<f32> {
    Len::of_dimension(value).resolve(content_height)
}

/// Whether the cell takes part in its row's baseline: baseline-aligned with a displayed,
/// in-flow child.
fn aligns_on_baseline(arena: &LayoutArena, node: usize) -> bool {
    let entry = &arena.arena_nodes[node];
    entry.table().vertical_align == 0
        && entry.children.iter().any(|&c| {
            let child = &arena.arena_nodes[c];
            child.style.display != Display::None && !child.is_absolute()
        })
}

pub fn row_heights(arena: &mut LayoutArena, grid: &TableGrid, t: &RowInputs<'_>) -> RowPass {
    let row_count = grid.row_count();
    let mut heights = vec![0.0f32; row_count];
    let mut definite = vec![false; row_count];
    let mut baselines = vec![0.0f32; row_count];
    let mut has_baseline = vec![false; row_count];
    let mut starts_span = vec![false; row_count];
    let mut bottom_inset = vec![f32::INFINITY; row_count];
    for r in 0..row_count {
        let height = arena.arena_nodes[grid.rows[r].row].style.size.height;
        heights[r] = specified_height(height, t.content_height).unwrap_or(0.0);
        definite[r] = specified_height(height, t.content_height).is_some();
    }

    // 1. Cell layout.
    let mut cells = Vec::with_capacity(grid.cells.len());
    for cell in &grid.cells {
        let span_width: f32 = t.column_widths[cell.col..cell.col + cell.colspan].iter().sum::<f32>()
            + (cell.colspan as f32 - 1.0) * t.spacing_x;
        let saved = arena.arena_nodes[cell.node].style.size.height;
        // A cell of its own height is laid out at an auto height, from layouts kept apart from
        // those of its own style.
        let unchanged = saved.is_auto();
        if !unchanged {
            let node = &mut arena.arena_nodes[cell.node];
            Rc::make_mut(&mut node.style).size.height = Dimension::auto();
            node.swap_auto_height_cache();
        }
        // A cell's percentages resolve against the table's width; one without any lays out alike at
        // every table width, and keeps its cached layout when only the table's width changed.
        let parent = reads_parent_width(&arena.arena_nodes[cell.node].style).then_some(t.table_width);
        let request = cell_request(Some(span_width), parent, AvailableSpace::Definite(span_width), t.mode);
        let output = arena.compute_node(cell.node, request, None);
        if !unchanged {
            let node = &mut arena.arena_nodes[cell.node];
            Rc::make_mut(&mut node.style).size.height = saved;
            node.swap_auto_height_cache();
        }

        let style = &arena.arena_nodes[cell.node].style;
        let vertical_inset = if style.box_sizing == BoxSizing::ContentBox {
            Len::of(style.border.top).length_or_zero()
                + Len::of(style.border.bottom).length_or_zero()
                + Len::of(style.padding.top).or_zero(t.table_width)
                + Len::of(style.padding.bottom).or_zero(t.table_width)
        } else {
            0.0
        };
        let own_height = specified_height(saved, t.content_height);
        let height = match own_height {
            Some(h) => output.size.height.max(h + vertical_inset),
            None => output.size.height,
        };
        let inset = Len::of(style.border.bottom).length_or_zero() + Len::of(style.padding.bottom).or_zero(t.table_width);
        bottom_inset[cell.row] = bottom_inset[cell.row].min(inset);
        let baseline = output.baselines.first.unwrap_or((height - inset).max(0.0));
        if aligns_on_baseline(arena, cell.node) {
            baselines[cell.row] = baselines[cell.row].max(baseline);
            has_baseline[cell.row] = true;
        }
        if cell.rowspan > 1 {
            starts_span[cell.row] = true;
        } else {
            heights[cell.row] = heights[cell.row].max(height);
            if own_height.is_some() {
                definite[cell.row] = true;
            }
        }
        cells.push(CellResult { output, height, baseline });
    }

    // 2. Baseline alignment of single-row cells.
    for (index, cell) in grid.cells.iter().enumerate() {
        if cell.rowspan == 1 && aligns_on_baseline(arena, cell.node) {
            let result = &cells[index];
            heights[cell.row] = heights[cell.row].max(result.height + baselines[cell.row] - result.baseline);
        }
    }

    // 3. No row is shorter than its baseline.
    for r in 0..row_count {
        heights[r] = heights[r].max(baselines[r]);
    }

    // 4. Row-spanning cells, shortest spans first.
    let mut spanning: Vec<usize> = (0..grid.cells.len()).filter(|&i| grid.cells[i].rowspan > 1).collect();
    spanning.sort_by_key(|&i| grid.cells[i].rowspan);
    for i in spanning {
        let cell = grid.cells[i];
        let result = &cells[i];
        let k = cell.rowspan;
        let rows = cell.row..cell.row + k;
        let lead = if aligns_on_baseline(arena, cell.node) {
            (baselines[cell.row] - result.baseline).max(0.0)
        } else {
            0.0
        };
        let needed = lead + result.height - (k as f32 - 1.0) * t.spacing_y;
        let weights: Vec<f32> = if rows.clone().skip(1).any(|r| starts_span[r]) {
            rows.clone().map(|r| if r != cell.row && starts_span[r] { 1.0 } else { 0.0 }).collect()
        } else if rows.clone().all(|r| heights[r] == 0.0) {
            let last = cell.row + k - 1;
            heights[last] = needed.max(0.0);
            continue;
        } else if rows.clone().any(|r| !definite[r] && heights[r] > 0.0) {
            rows.clone().map(|r| if definite[r] { 0.0 } else { heights[r] }).collect()
        } else {
            rows.clone().map(|r| heights[r]).collect()
        };
        let extra = needed - rows.clone().map(|r| heights[r]).sum::<f32>();
        if extra > 0.0 {
            let total: f32 = weights.iter().sum();
            for (j, r) in rows.enumerate() {
                heights[r] += if total > 0.0 { weights[j] / total * extra } else { (1.0 / k as f32) * extra };
            }
        }
    }

    // 5. Row groups with a height.
    for r in 0..row_count {
        let Some(group) = grid.group_begins(r) else { continue };
        let group_height =
            specified_height(arena.arena_nodes[group].style.size.height, t.content_height).unwrap_or(0.0);
        let rows = r..grid.rows[r].group_end;
        let n = rows.len() as f32;
        let sum: f32 = rows.clone().map(|q| heights[q]).sum();
        let extra = group_height - (n - 1.0) * t.spacing_y - sum;
        if extra > 0.0 {
            for q in rows {
                heights[q] += if sum > 0.0 { extra * heights[q] / sum } else { extra / n };
            }
        }
    }

    // 6. Table height.
    if let (Some(table_height), true) = (t.table_height, row_count > 0) {
        let s_y = (row_count as f32 + 1.0) * t.spacing_y;
        let sum: f32 = heights.iter().sum();
        let extra = table_height - t.pb_y - s_y - sum;
        if extra > 0.0 {
            for h in &mut heights {
                *h += if sum > 0.0 { extra * *h / sum } else { (1.0 / row_count as f32) * extra };
            }
        }
    }

    // 7. Rows without baseline content.
    for r in 0..row_count {
        if !has_baseline[r] {
            baselines[r] = (heights[r] - bottom_inset[r]).max(0.0);
        }
    }

    RowPass { heights, baselines, cells }
}
