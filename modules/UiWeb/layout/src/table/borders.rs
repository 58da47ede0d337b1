//! Collapsed borders: conflict resolution after CSS 2.1 section 17.6.2.1, half widths for the
//! table and its cells, and the visible segments.

use std::rc::Rc;
use taffy::{LengthPercentage, Rect};

use super::TableGrid;
use crate::tree::{EdgeRecord, LayoutArena};

const STYLE_NONE: u8 = 0;
const STYLE_HIDDEN: u8 = 10;

const RANK_TABLE: u8 = 1;
const RANK_COLUMN_GROUP: u8 = 2;
const RANK_COLUMN: u8 = 3;
const RANK_ROW_GROUP: u8 = 4;
const RANK_ROW: u8 = 5;
const RANK_CELL: u8 = 6;

#[derive(Clone, Copy)]
struct Winner {
    node: usize,
    side: u32,
    row: usize,
    col: usize,
    width: f32,
    style: u8,
    rank: u8,
}

impl Winner {
    fn effective(entry: &Option<Winner>) -> f32 {
        match entry {
            Some(w) if w.style != STYLE_NONE && w.style != STYLE_HIDDEN => w.width,
            _ => 0.0,
        }
    }

    fn visible(entry: &Option<Winner>) -> Option<&Winner> {
        entry.as_ref().filter(|w| w.style != STYLE_NONE && w.style != STYLE_HIDDEN && w.width > 0.0)
    }

    /// Whether `self` beats what the segment holds.
    fn beats(&self, entry: &Option<Winner>) -> bool {
        let Some(held) = entry else { return true };
        let hidden = (self.style == STYLE_HIDDEN, held.style == STYLE_HIDDEN);
        if hidden.0 != hidden.1 {
            return hidden.0;
        }
        if self.width != held.width {
            return self.width > held.width;
        }
        if self.style != held.style {
            return self.style > held.style;
        }
        if self.rank != held.rank {
            return self.rank > held.rank;
        }
        if self.row != held.row {
            return self.row < held.row;
        }
        if self.col != held.col {
            return self.col < held.col;
        }
        self.node < held.node
    }
}

pub struct CollapsedBorders {
    pub table_border: Rect<f32>,
    rows: usize,
    columns: usize,
    /// (rows + 1) lines of `columns` segments
    horizontal: Vec<Option<Winner>>,
    /// `rows` rows of (columns + 1) lines
    vertical: Vec<Option<Winner>>,
}

impl CollapsedBorders {
    fn offer(&mut self, arena: &LayoutArena, node: usize, rows: (usize, usize), cols: (usize, usize), rank: u8) {
        let attributes = arena.arena_nodes[node].table();
        for side in 0..4usize {
            let style = attributes.border_style[side];
            if style == STYLE_NONE {
                continue;
            }
            let candidate = Winner {
                node,
                side: side as u32,
                row: rows.0,
                col: cols.0,
                width: attributes.border[side],
                style,
                rank,
            };
            let columns = self.columns;
            match side {
                0 | 2 => {
                    let line = if side == 0 { rows.0 } else { rows.1 };
                    for c in cols.0..cols.1 {
                        let entry = &mut self.horizontal[line * columns + c];
                        if candidate.beats(entry) {
                            *entry = Some(candidate);
                        }
                    }
                }
                _ => {
                    let line = if side == 3 { cols.0 } else { cols.1 };
                    for r in rows.0..rows.1 {
                        let entry = &mut self.vertical[r * (columns + 1) + line];
                        if candidate.beats(entry) {
                            *entry = Some(candidate);
                        }
                    }
                }
            }
        }
    }

    fn horizontal_max(&self, line: usize, cols: core::ops::Range<usize>) -> f32 {
        cols.map(|c| Winner::effective(&self.horizontal[line * self.columns + c])).fold(0.0, f32::max)
    }

    fn vertical_max(&self, line: usize, rows: core::ops::Range<usize>) -> f32 {
        rows.map(|r| Winner::effective(&self.vertical[r * (self.columns + 1) + line])).fold(0.0, f32::max)
    }

    /// The visible segments, centred on their grid lines.
    pub fn segments(&self, x: &[f32], y: &[f32], edges: &mut Vec<EdgeRecord>) {
        for r in 0..=self.rows {
            for c in 0..self.columns {
                if let Some(w) = Winner::visible(&self.horizontal[r * self.columns + c]) {
                    edges.push(EdgeRecord {
                        left: x[c],
                        right: x[c + 1],
                        top: y[r] - w.width / 2.0,
                        bottom: y[r] + w.width / 2.0,
                        source: w.node,
                        side: w.side,
                    });
                }
            }
        }
        for r in 0..self.rows {
            for c in 0..=self.columns {
                if let Some(w) = Winner::visible(&self.vertical[r * (self.columns + 1) + c]) {
                    edges.push(EdgeRecord {
                        left: x[c] - w.width / 2.0,
                        right: x[c] + w.width / 2.0,
                        top: y[r],
                        bottom: y[r + 1],
                        source: w.node,
                        side: w.side,
                    });
                }
            }
        }
    }
}

/// Builds and resolves the border grids, writes the cells' half widths into their styles and
/// returns the table's half widths with the grids for the segments.
pub fn resolve(arena: &mut LayoutArena, table: usize, grid: &TableGrid) -> CollapsedBorders {
    let rows = grid.row_count();
    let columns = grid.column_count;
    let mut borders = CollapsedBorders {
        table_border: Rect { top: 0.0, right: 0.0, bottom: 0.0, left: 0.0 },
        rows,
        columns,
        horizontal: vec![None; (rows + 1) * columns],
        vertical: vec![None; rows * (columns + 1)],
    };
    borders.offer(arena, table, (0, rows), (0, columns), RANK_TABLE);
    for &(group, first, end) in &grid.group_map {
        borders.offer(arena, group, (0, rows), (first, end), RANK_COLUMN_GROUP);
    }
    for column in &grid.columns {
        let rank = if column.group.is_none() && arena.arena_nodes[column.node].table().role == crate::tree::role::COLUMN_GROUP
        {
            RANK_COLUMN_GROUP
        } else {
            RANK_COLUMN
        };
        borders.offer(arena, column.node, (0, rows), (column.start, column.end.min(columns)), rank);
    }
    for r in 0..rows {
        if let Some(group) = grid.group_begins(r) {
            borders.offer(arena, group, (r, grid.rows[r].group_end), (0, columns), RANK_ROW_GROUP);
        }
        borders.offer(arena, grid.rows[r].row, (r, r + 1), (0, columns), RANK_ROW);
    }
    for cell in &grid.cells {
        borders.offer(arena, cell.node, (cell.row, cell.row + cell.rowspan), (cell.col, cell.col + cell.colspan), RANK_CELL);
    }
    // No segments inside a spanning cell.
    for cell in &grid.cells {
        for line in cell.row + 1..cell.row + cell.rowspan {
            for c in cell.col..cell.col + cell.colspan {
                borders.horizontal[line * columns + c] = None;
            }
        }
        for r in cell.row..cell.row + cell.rowspan {
            for line in cell.col + 1..cell.col + cell.colspan {
                borders.vertical[r * (columns + 1) + line] = None;
            }
        }
    }

    borders.table_border = Rect {
        top: 0.5 * borders.horizontal_max(0, 0..columns),
        bottom: 0.5 * borders.horizontal_max(rows, 0..columns),
        left: 0.5 * borders.vertical_max(0, 0..rows),
        right: 0.5 * borders.vertical_max(columns, 0..rows),
    };

    for cell in &grid.cells {
        let top = 0.5 * borders.horizontal_max(cell.row, cell.col..cell.col + cell.colspan);
        let bottom = 0.5 * borders.horizontal_max(cell.row + cell.rowspan, cell.col..cell.col + cell.colspan);
        let left = 0.5 * borders.vertical_max(cell.col, cell.row..cell.row + cell.rowspan);
        let right = 0.5 * borders.vertical_max(cell.col + cell.colspan, cell.row..cell.row + cell.rowspan);
        let node = &mut arena.arena_nodes[cell.node];
        let wanted = Rect {
            top: LengthPercentage::length(top),
            right: LengthPercentage::length(right),
            bottom: LengthPercentage::length(bottom),
            left: LengthPercentage::length(left),
        };
        if node.style.border != wanted {
            Rc::make_mut(&mut node.style).border = wanted;
            node.clear_cache();
        }
    }
    borders
}
