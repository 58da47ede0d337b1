//! Table layout after the CSS 2.1 table model: separated or collapsing borders, automatic or
//! fixed layout, row and column spans, header and footer groups, captions and vertical alignment.

pub mod borders;
pub mod columns;
pub mod rows;

use taffy::{
    AvailableSpace, Baselines, BoxSizing, CollapsibleMarginSet, Dimension, Layout, LayoutInput, LayoutOutput,
    LengthPercentage, LengthPercentageAuto, Line, Point, Rect, RequestedAxis, RunMode, Size, SizingMode,
};

use crate::tree::{role, EdgeRecord, LayoutArena, TableResults};

/// A style length as the table algorithms read it: anything but a length or a percentage
/// (auto, sizing keywords) counts as no value.
#[derive(Clone, Copy, Debug, PartialEq)]
pub enum Len {
    Px(f32),
    Pct(f32),
    None,
}

impl Len {
    pub fn of_dimension(value: Dimension) -> Len {
        match value.expand() {
            taffy::ExpandedDimension::Length(v) => Len::Px(v),
            taffy::ExpandedDimension::Percent(v) => Len::Pct(v),
            _ => Len::None,
        }
    }

    pub fn of_auto(value: LengthPercentageAuto) -> Len {
        match value.expand() {
            taffy::ExpandedLengthPercentageAuto::Length(v) => Len::Px(v),
            taffy::ExpandedLengthPercentageAuto::Percent(v) => Len::Pct(v),
            _ => Len::None,
        }
    }

    pub fn of(value: LengthPercentage) -> Len {
        match value.expand() {
            taffy::ExpandedLengthPercentage::Length(v) => Len::Px(v),
            taffy::ExpandedLengthPercentage::Percent(v) => Len::Pct(v),
            #[allow(unreachable_patterns)]
            _ => Len::None,
        }
    }

    /// The length, or the percentage of `basis` when there is one.
    pub fn resolve(self, basis: Option<f32>) -> Option<f32> {
        match (self, basis) {
            (Len::Px(v), _) => Some(v),
            (Len::Pct(p), Some(b)) => Some(p * b),
            _ => None,
        }
    }

    /// A length as is, a percentage against `basis`, anything else 0.
    pub fn or_zero(self, basis: f32) -> f32 {
        match self {
            Len::Px(v) => v,
            Len::Pct(p) => p * basis,
            Len::None => 0.0,
        }
    }

    /// A length, with percentages counting 0.
    pub fn length_or_zero(self) -> f32 {
        match self {
            Len::Px(v) => v,
            _ => 0.0,
        }
    }
}

#[derive(Debug)]
pub struct TableRow {
    pub group: Option<usize>,
    pub row: usize,
    pub group_end: usize,
}

#[derive(Debug)]
pub struct TableColumn {
    pub group: Option<usize>,
    pub node: usize,
    pub start: usize,
    pub end: usize,
}

#[derive(Clone, Copy, Debug)]
pub struct Cell {
    pub node: usize,
    pub row: usize,
    pub col: usize,
    pub rowspan: usize,
    pub colspan: usize,
}

/// The table's parts sorted into rows, columns, captions and cells.
#[derive(Debug)]
pub struct TableGrid {
    pub rows: Vec<TableRow>,
    pub columns: Vec<TableColumn>,
    pub captions: Vec<usize>,
    pub cells: Vec<Cell>,
    pub column_count: usize,
    /// (column group, first column, end column) for groups with column children
    pub group_map: Vec<(usize, usize, usize)>,
    /// Absolutely positioned children of the table and its row groups and rows
    pub absolute: Vec<(usize, usize)>,
}

impl TableGrid {
    pub fn row_count(&self) -> usize {
        self.rows.len()
    }

    /// Whether row r begins a row group (the first row, or one whose group differs from the
    /// previous row's).
    pub fn group_begins(&self, r: usize) -> Option<usize> {
        let group = self.rows[r].group?;
        (r == 0 || self.rows[r - 1].group != Some(group)).then_some(group)
    }
}

pub fn cell_request(
    known_width: Option<f32>,
    parent_width: Option<f32>,
    available_width: AvailableSpace,
    run_mode: RunMode,
) -> LayoutInput {
    LayoutInput {
        run_mode,
        sizing_mode: SizingMode::InherentSize,
        axis: RequestedAxis::Both,
        known_dimensions: Size { width: known_width, height: None },
        known_dimensions_are_definite: Size { width: true, height: true },
        parent_size: Size { width: parent_width, height: None },
        available_space: Size { width: available_width, height: AvailableSpace::MaxContent },
        vertical_margins_are_collapsible: Line::FALSE,
    }
}

/// A request for a cell's or caption's intrinsic width alone: its content is not laid out for a
/// height that column widths do not read.
pub fn cell_width_request(available_width: AvailableSpace) -> LayoutInput {
    LayoutInput { axis: RequestedAxis::Horizontal, ..cell_request(None, None, available_width, RunMode::ComputeSize) }
}

/// Child order, classification and the grid of cells.
pub fn grid(arena: &LayoutArena, table: usize) -> TableGrid {
    let nodes = &arena.arena_nodes;
    let role_of = |node: usize| nodes[node].table().role;
    let mut children = nodes[table].children.clone();
    let header = children.iter().copied().find(|&c| role_of(c) == role::HEADER_GROUP);
    let footer = children.iter().copied().find(|&c| role_of(c) == role::FOOTER_GROUP);
    children.sort_by_key(|&c| {
        if Some(c) == header {
            0
        } else if Some(c) == footer {
            2
        } else {
            1
        }
    });

    let mut grid = TableGrid {
        rows: Vec::new(),
        columns: Vec::new(),
        captions: Vec::new(),
        cells: Vec::new(),
        column_count: 0,
        group_map: Vec::new(),
        absolute: Vec::new(),
    };
    let mut columns = 0usize;
    for &child in &children {
        if nodes[child].is_absolute() {
            grid.absolute.push((table, child));
            continue;
        }
        match role_of(child) {
            role::ROW_GROUP | role::HEADER_GROUP | role::FOOTER_GROUP => {
                let first = grid.rows.len();
                for &row in &nodes[child].children {
                    if nodes[row].is_absolute() {
                        grid.absolute.push((child, row));
                    } else if role_of(row) == role::ROW {
                        grid.rows.push(TableRow { group: Some(child), row, group_end: 0 });
                    }
                }
                let end = grid.rows.len();
                for row in &mut grid.rows[first..end] {
                    row.group_end = end;
                }
            }
            role::ROW => grid.rows.push(TableRow { group: None, row: child, group_end: usize::MAX }),
            role::CAPTION => grid.captions.push(child),
            role::COLUMN => {
                let start = columns;
                columns += nodes[child].table().column_span as usize;
                grid.columns.push(TableColumn { group: None, node: child, start, end: columns });
            }
            role::COLUMN_GROUP => {
                let column_children: Vec<usize> =
                    nodes[child].children.iter().copied().filter(|&c| role_of(c) == role::COLUMN).collect();
                if column_children.is_empty() {
                    let start = columns;
                    columns += nodes[child].table().column_span as usize;
                    grid.columns.push(TableColumn { group: None, node: child, start, end: columns });
                } else {
                    for column in column_children {
                        let start = columns;
                        columns += nodes[column].table().column_span as usize;
                        grid.columns.push(TableColumn { group: Some(child), node: column, start, end: columns });
                    }
                }
            }
            _ => {}
        }
    }
    let row_count = grid.rows.len();
    for row in &mut grid.rows {
        if row.group_end == usize::MAX {
            row.group_end = row_count;
        }
    }

    // Occupancy: per column, the first row that no cell placed so far covers.
    let mut occupancy = vec![0usize; columns];
    for r in 0..row_count {
        let row = grid.rows[r].row;
        let mut cursor = 0usize;
        for &cell in &nodes[row].children {
            if nodes[cell].is_absolute() {
                grid.absolute.push((row, cell));
                continue;
            }
            if role_of(cell) != role::CELL {
                continue;
            }
            while cursor < occupancy.len() && occupancy[cursor] > r {
                cursor += 1;
            }
            let attributes = nodes[cell].table();
            let colspan = (attributes.colspan as usize).max(1);
            let left = grid.rows[r].group_end - r;
            let rowspan = if attributes.rowspan == 0 { left } else { left.min(attributes.rowspan as usize) }.max(1);
            if occupancy.len() < cursor + colspan {
                occupancy.resize(cursor + colspan, 0);
            }
            for slot in &mut occupancy[cursor..cursor + colspan] {
                *slot = r + rowspan;
            }
            grid.cells.push(Cell { node: cell, row: r, col: cursor, rowspan, colspan });
            cursor += colspan;
        }
    }
    grid.column_count = occupancy.len();

    for column in &grid.columns {
        let Some(group) = column.group else { continue };
        match grid.group_map.iter_mut().find(|entry| entry.0 == group) {
            Some(entry) => entry.2 = column.end,
            None => grid.group_map.push((group, column.start, column.end)),
        }
    }
    grid
}

fn set_layout(arena: &mut LayoutArena, node: usize, location: Point<f32>, size: Size<f32>) {
    let layout = &mut arena.arena_nodes[node].layout;
    *layout = Layout::with_order(0);
    layout.location = location;
    layout.size = size;
}

/// Border widths (percentages counting 0) and paddings (percentages of `basis`) of a part.
fn border_and_padding(arena: &LayoutArena, node: usize, basis: f32) -> (Rect<f32>, Rect<f32>) {
    let style = &arena.arena_nodes[node].style;
    let border = Rect {
        top: Len::of(style.border.top).length_or_zero(),
        right: Len::of(style.border.right).length_or_zero(),
        bottom: Len::of(style.border.bottom).length_or_zero(),
        left: Len::of(style.border.left).length_or_zero(),
    };
    let padding = Rect {
        top: Len::of(style.padding.top).or_zero(basis),
        right: Len::of(style.padding.right).or_zero(basis),
        bottom: Len::of(style.padding.bottom).or_zero(basis),
        left: Len::of(style.padding.left).or_zero(basis),
    };
    (border, padding)
}

/// Lays out one table or inline-table node with everything inside it.
/// Layout units per pixel: Chromium's geometry is in 1/64 px.
const LAYOUT_UNITS: f64 = 64.0;

pub fn compute_table(arena: &mut LayoutArena, table: usize, inputs: LayoutInput) -> LayoutOutput {
    let perform = inputs.run_mode == RunMode::PerformLayout;
    let mode = if perform { RunMode::PerformLayout } else { RunMode::ComputeSize };
    let attributes = *arena.arena_nodes[table].table();
    let kept = arena.arena_nodes[table].table_results.as_mut().and_then(|results| results.parts.take());
    let (grid, mut phase) = match kept {
        Some(parts) => *parts,
        None => (grid(arena, table), None),
    };
    let row_count = grid.row_count();
    let column_count = grid.column_count;

    // Borders, padding and spacing.
    let parent_width = inputs.parent_size.width;
    let (table_border, table_padding, spacing_x, spacing_y, collapsed) = if attributes.collapse {
        let collapsed = borders::resolve(arena, table, &grid);
        (collapsed.table_border, Rect { top: 0.0, right: 0.0, bottom: 0.0, left: 0.0 }, 0.0, 0.0, Some(collapsed))
    } else {
        let (border, _) = border_and_padding(arena, table, 0.0);
        let style = &arena.arena_nodes[table].style;
        let basis = parent_width.unwrap_or(0.0);
        let padding = Rect {
            top: Len::of(style.padding.top).or_zero(basis),
            right: Len::of(style.padding.right).or_zero(basis),
            bottom: Len::of(style.padding.bottom).or_zero(basis),
            left: Len::of(style.padding.left).or_zero(basis),
        };
        (border, padding, attributes.spacing_x, attributes.spacing_y, None)
    };
    let pb_x = table_border.left + table_border.right + table_padding.left + table_padding.right;
    let pb_y = table_border.top + table_border.bottom + table_padding.top + table_padding.bottom;
    let s_x = if column_count > 0 { (column_count as f32 + 1.0) * spacing_x } else { 0.0 };

    // Specified width.
    let style = &arena.arena_nodes[table].style;
    let content_box = style.box_sizing == BoxSizing::ContentBox;
    let style_width = Len::of_dimension(style.size.width).resolve(parent_width);
    let specified = inputs.known_dimensions.width.or(style_width.map(|w| if content_box { w + pb_x } else { w }));
    let fixed = attributes.fixed && style_width.is_some();

    // Column widths and the table width.
    let caption_min = grid
        .captions
        .iter()
        .map(|&caption| {
            arena.compute_node(caption, cell_width_request(AvailableSpace::MinContent), None).size.width
        })
        .fold(0.0f32, f32::max);
    let mut kept_columns = arena.arena_nodes[table].table_results.as_mut().and_then(|results| results.columns.take());
    let widths = columns::column_widths(
        arena,
        table,
        &grid,
        &columns::TableWidthInputs {
            spacing_x,
            s_x,
            pb_x,
            content_box,
            specified,
            fixed,
            available: inputs.available_space.width,
            parent_width,
            caption_min,
        },
        &mut phase,
        &mut kept_columns,
    );
    if let Some(columns) = kept_columns {
        arena.arena_nodes[table].table_results.get_or_insert_with(Box::<TableResults>::default).columns = Some(columns);
    }
    let w = widths.table_width;
    // A request for the width alone (a block sizing the table to fit) reads nothing of the rows:
    // the cells are laid out at their widths when the table is.
    if !perform && inputs.axis == RequestedAxis::Horizontal {
        keep_parts(arena, table, grid, phase);
        return LayoutOutput {
            size: Size { width: w, height: 0.0 },
            scrollable_overflow_rect: Rect { left: 0.0, right: w, top: 0.0, bottom: 0.0 },
            baselines: Baselines::from_first(None),
            top_margin: CollapsibleMarginSet::ZERO,
            bottom_margin: CollapsibleMarginSet::ZERO,
            margins_can_collapse_through: false,
        };
    }

    // Table height.
    let style = &arena.arena_nodes[table].style;
    let style_height = Len::of_dimension(style.size.height)
        .resolve(inputs.parent_size.height)
        .map(|h| if content_box { h + pb_y } else { h });
    let height = inputs.known_dimensions.height.or(style_height);
    let content_height = height.map(|h| (h - pb_y).max(0.0));

    // A cell whose children a last layout shifted puts them back where its own layout placed them:
    // a cached layout of the cell leaves them as they are, and the shift is taken once more below.
    if perform {
        for cell in &grid.cells {
            if arena.arena_nodes[cell.node].content_offset != 0.0 {
                arena.arena_nodes[cell.node].content_offset = 0.0;
                for k in 0..arena.arena_nodes[cell.node].children.len() {
                    let at = arena.arena_nodes[cell.node].children[k];
                    let child = &mut arena.arena_nodes[at];
                    child.layout.location.y = child.unshifted_y;
                }
            }
        }
    }
    let row_pass = rows::row_heights(
        arena,
        &grid,
        &rows::RowInputs {
            column_widths: &widths.columns,
            spacing_x,
            spacing_y,
            table_width: w,
            table_height: height,
            content_height,
            pb_y,
            mode,
        },
    );

    // Captions.
    struct PlacedCaption {
        node: usize,
        offset_x: f32,
        margin_top: f32,
        size: Size<f32>,
        outer_height: f32,
        bottom: bool,
    }
    let mut placed_captions = Vec::with_capacity(grid.captions.len());
    let mut top_captions = 0.0f32;
    let mut bottom_captions = 0.0f32;
    for &caption in &grid.captions {
        let style = &arena.arena_nodes[caption].style;
        let margin_left = Len::of_auto(style.margin.left).resolve(Some(w));
        let margin_right = Len::of_auto(style.margin.right).resolve(Some(w));
        let margin_top = Len::of_auto(style.margin.top).resolve(Some(w)).unwrap_or(0.0);
        let margin_bottom = Len::of_auto(style.margin.bottom).resolve(Some(w)).unwrap_or(0.0);
        let space = (w - margin_left.unwrap_or(0.0) - margin_right.unwrap_or(0.0)).max(0.0);
        let own_width = Len::of_dimension(style.size.width) != Len::None;
        let request =
            cell_request(if own_width { None } else { Some(space) }, Some(w), AvailableSpace::Definite(space), mode);
        let output = arena.compute_node(caption, request, None);
        let free = (space - output.size.width).max(0.0);
        let offset_x = match (margin_left, margin_right) {
            (Some(left), _) => left,
            (None, None) => free / 2.0,
            (None, Some(_)) => free,
        };
        let outer_height = output.size.height + margin_top + margin_bottom;
        let bottom = arena.arena_nodes[caption].table().caption_bottom;
        if bottom {
            bottom_captions += outer_height;
        } else {
            top_captions += outer_height;
        }
        placed_captions.push(PlacedCaption { node: caption, offset_x, margin_top, size: output.size, outer_height, bottom });
    }

    // Rows in layout units (1/64 px, as Chromium keeps them): each row's height and the spacing are
    // snapped once, and a row's place is its predecessor's plus those in whole units, so a change
    // above a run of rows moves every one of them by one offset (single-precision sums of 25.8 px
    // rows moved each by a slightly different one). Exact in single precision below 2^18 px.
    let units = |v: f32| (f64::from(v) * LAYOUT_UNITS).round() as i64;
    let spacing_units = units(spacing_y);
    let height_units: Vec<i64> = row_pass.heights.iter().map(|&h| units(h)).collect();
    let row_heights: Vec<f32> = height_units.iter().map(|&h| (h as f64 / LAYOUT_UNITS) as f32).collect();
    let row_spacing = (spacing_units as f64 / LAYOUT_UNITS) as f32;

    // Grid height and baseline.
    let grid_height = if row_count > 0 {
        ((height_units.iter().sum::<i64>() + (row_count as i64 + 1) * spacing_units) as f64 / LAYOUT_UNITS) as f32
    } else {
        0.0
    } + pb_y;
    let first_baseline = (row_count > 0)
        .then(|| table_border.top + top_captions + table_padding.top + row_spacing + row_pass.baselines[0]);

    if perform {
        let mut x = Vec::with_capacity(column_count + 1);
        x.push(table_padding.left + table_border.left + spacing_x);
        for c in 0..column_count {
            x.push(x[c] + widths.columns[c] + spacing_x);
        }
        let mut y_units = Vec::with_capacity(row_count + 1);
        y_units.push(units(table_border.top + top_captions + table_padding.top) + spacing_units);
        for r in 0..row_count {
            y_units.push(y_units[r] + height_units[r] + spacing_units);
        }
        let y: Vec<f32> = y_units.iter().map(|&u| (u as f64 / LAYOUT_UNITS) as f32).collect();
        // The distance between two row edges, in whole units before it is a length.
        let between = |from: usize, to: usize| ((y_units[to] - y_units[from]) as f64 / LAYOUT_UNITS) as f32;

        // Rows and row groups. A group without rows is given no place, as in a whole layout (a
        // kept one would keep the place it had while it held rows).
        for k in 0..arena.arena_nodes[table].children.len() {
            let child = arena.arena_nodes[table].children[k];
            if matches!(arena.arena_nodes[child].table().role, role::ROW_GROUP | role::HEADER_GROUP | role::FOOTER_GROUP)
                && !arena.arena_nodes[child].is_absolute()
            {
                arena.arena_nodes[child].layout = Layout::with_order(0);
            }
        }
        let row_width = w - pb_x - 2.0 * spacing_x;
        let mut group_first = 0usize;
        for r in 0..row_count {
            let row = &grid.rows[r];
            let size = Size { width: row_width, height: row_heights[r] };
            match row.group {
                None => set_layout(arena, row.row, Point { x: x[0], y: y[r] }, size),
                Some(group) => {
                    if grid.group_begins(r).is_some() {
                        group_first = r;
                    }
                    let first = group_first;
                    if first == r {
                        let group_height = between(r, row.group_end) - row_spacing;
                        set_layout(arena, group, Point { x: x[0], y: y[r] }, Size { width: row_width, height: group_height });
                    }
                    set_layout(arena, row.row, Point { x: 0.0, y: between(first, r) }, size);
                }
            }
        }

        // Cells: stretched to their rows, content shifted for vertical alignment.
        for (index, cell) in grid.cells.iter().enumerate() {
            let result = &row_pass.cells[index];
            // Its rows' heights and the spacing between them, in units: the same wherever its rows
            // stand (a row moved by a change above it holds its cells as they were).
            let height = between(cell.row, cell.row + cell.rowspan) - row_spacing;
            let size = Size { width: x[cell.col + cell.colspan] - x[cell.col] - spacing_x, height };
            let (border, padding) = border_and_padding(arena, cell.node, w);
            let node = &mut arena.arena_nodes[cell.node];
            node.layout = Layout::with_order(0);
            node.layout.location = Point { x: x[cell.col] - x[0], y: 0.0 };
            node.layout.size = size;
            node.layout.border = border;
            node.layout.padding = padding;
            node.layout.scrollable_overflow_rect = result.output.scrollable_overflow_rect;
            // AD-HOC: middle and bottom alignment move the content, so they measure the cell as its
            // content laid it out; a specified height stretches the row but leaves the content
            // where it would sit in a cell of that height (as Chromium places it).
            let content = result.output.size.height;
            let offset = match node.table().vertical_align {
                1 => 0.0,
                2 => (size.height - content) / 2.0,
                3 => size.height - content,
                _ => row_pass.baselines[cell.row] - result.baseline,
            }
            .max(0.0);
            node.content_offset = offset;
            if offset != 0.0 {
                for k in 0..arena.arena_nodes[cell.node].children.len() {
                    let at = arena.arena_nodes[cell.node].children[k];
                    let child = &mut arena.arena_nodes[at];
                    child.unshifted_y = child.layout.location.y;
                    child.layout.location.y += offset;
                }
            }
        }

        // Columns and column groups.
        let column_height = (grid_height - pb_y - 2.0 * row_spacing).max(0.0);
        for &(group, first, end) in &grid.group_map {
            let size = Size { width: x[end] - x[first] - spacing_x, height: column_height };
            set_layout(arena, group, Point { x: x[first], y: y[0] }, size);
        }
        for column in &grid.columns {
            let size = Size { width: x[column.end] - x[column.start] - spacing_x, height: column_height };
            let location = match column.group.and_then(|g| grid.group_map.iter().find(|e| e.0 == g)) {
                Some(&(_, first, _)) => Point { x: x[column.start] - x[first], y: 0.0 },
                None => Point { x: x[column.start], y: y[0] },
            };
            set_layout(arena, column.node, location, size);
        }

        // Captions.
        let mut running_top = 0.0f32;
        let mut running_bottom = top_captions + grid_height;
        for caption in &placed_captions {
            let running = if caption.bottom { &mut running_bottom } else { &mut running_top };
            let location = Point { x: caption.offset_x, y: *running + caption.margin_top };
            *running += caption.outer_height;
            let (border, padding) = border_and_padding(arena, caption.node, w);
            let layout = &mut arena.arena_nodes[caption.node].layout;
            *layout = Layout::with_order(0);
            layout.location = location;
            layout.size = caption.size;
            layout.border = border;
            layout.padding = padding;
        }

        // Edge records: cell areas, uncovered slots, collapsed border segments.
        let mut edges = Vec::new();
        let area = |edges: &mut Vec<EdgeRecord>, r: usize, left: f32, right: f32, top: f32, bottom: f32| {
            let row = &grid.rows[r];
            edges.push(EdgeRecord { left, right, top, bottom, source: row.row, side: 5 });
            if let Some(group) = row.group {
                edges.push(EdgeRecord { left, right, top, bottom, source: group, side: 5 });
            }
        };
        for cell in &grid.cells {
            area(
                &mut edges,
                cell.row,
                x[cell.col],
                x[cell.col + cell.colspan] - spacing_x,
                y[cell.row],
                y[cell.row + cell.rowspan] - row_spacing,
            );
        }
        let mut covered = vec![false; row_count * column_count];
        for cell in &grid.cells {
            for r in cell.row..cell.row + cell.rowspan {
                for c in cell.col..cell.col + cell.colspan {
                    covered[r * column_count + c] = true;
                }
            }
        }
        for r in 0..row_count {
            for c in 0..column_count {
                if !covered[r * column_count + c] {
                    area(&mut edges, r, x[c], x[c + 1] - spacing_x, y[r], y[r + 1] - row_spacing);
                }
            }
        }
        if let Some(collapsed) = &collapsed {
            collapsed.segments(&x, &y, &mut edges);
        }

        let results = arena.arena_nodes[table].table_results.get_or_insert_with(Box::<TableResults>::default);
        results.edges = edges;
        results.grid = Some((top_captions, grid_height));
        results.first_baseline = first_baseline;
        results.collapsed_border = collapsed.as_ref().map(|c| c.table_border);

        place_absolute_children(arena, &grid.absolute);
    }
    keep_parts(arena, table, grid, phase);

    let size = Size { width: w, height: top_captions + grid_height + bottom_captions };
    LayoutOutput {
        size,
        scrollable_overflow_rect: Rect { left: 0.0, right: size.width, top: 0.0, bottom: size.height },
        baselines: Baselines::from_first(first_baseline),
        top_margin: CollapsibleMarginSet::ZERO,
        bottom_margin: CollapsibleMarginSet::ZERO,
        margins_can_collapse_through: false,
    }
}

fn keep_parts(arena: &mut LayoutArena, table: usize, grid: TableGrid, phase: Option<columns::ColumnPhase>) {
    let results = arena.arena_nodes[table].table_results.get_or_insert_with(Box::<TableResults>::default);
    results.parts = Some(Box::new((grid, phase)));
}

/// Absolutely positioned children of the table, its row groups and rows: the table algorithm
/// gives them no place, so they are placed against their parent's padding box by the usual
/// absolute rules (insets, then size, then shrink-to-fit), with the static position at the
/// parent's content-box origin.
fn place_absolute_children(arena: &mut LayoutArena, children: &[(usize, usize)]) {
    for &(parent, child) in children {
        let parent_layout = arena.arena_nodes[parent].layout;
        let border = parent_layout.border;
        let padding = parent_layout.padding;
        let block = Size {
            width: (parent_layout.size.width - border.left - border.right).max(0.0),
            height: (parent_layout.size.height - border.top - border.bottom).max(0.0),
        };
        let style = &arena.arena_nodes[child].style;
        let inset = |value: LengthPercentageAuto, basis: f32| Len::of_auto(value).resolve(Some(basis));
        let left = inset(style.inset.left, block.width);
        let right = inset(style.inset.right, block.width);
        let top = inset(style.inset.top, block.height);
        let bottom = inset(style.inset.bottom, block.height);
        let margin = Rect {
            left: inset(style.margin.left, block.width).unwrap_or(0.0),
            right: inset(style.margin.right, block.width).unwrap_or(0.0),
            top: inset(style.margin.top, block.width).unwrap_or(0.0),
            bottom: inset(style.margin.bottom, block.width).unwrap_or(0.0),
        };
        let known = Size {
            width: match (left, right) {
                (Some(l), Some(r)) if Len::of_dimension(style.size.width) == Len::None => {
                    Some((block.width - l - r - margin.left - margin.right).max(0.0))
                }
                _ => None,
            },
            height: match (top, bottom) {
                (Some(t), Some(b)) if Len::of_dimension(style.size.height) == Len::None => {
                    Some((block.height - t - b - margin.top - margin.bottom).max(0.0))
                }
                _ => None,
            },
        };
        let available = Size {
            width: AvailableSpace::Definite((block.width - left.unwrap_or(0.0) - right.unwrap_or(0.0)).max(0.0)),
            height: AvailableSpace::Definite(block.height),
        };
        let request = LayoutInput {
            run_mode: RunMode::PerformLayout,
            sizing_mode: SizingMode::InherentSize,
            axis: RequestedAxis::Both,
            known_dimensions: known,
            known_dimensions_are_definite: Size { width: true, height: true },
            parent_size: block.map(Some),
            available_space: available,
            vertical_margins_are_collapsible: Line::FALSE,
        };
        let output = arena.compute_node(child, request, None);
        let size = output.size;
        let x = match (left, right) {
            (Some(l), _) => border.left + l + margin.left,
            (None, Some(r)) => border.left + block.width - r - margin.right - size.width,
            (None, None) => border.left + padding.left + margin.left,
        };
        let y = match (top, bottom) {
            (Some(t), _) => border.top + t + margin.top,
            (None, Some(b)) => border.top + block.height - b - margin.bottom - size.height,
            (None, None) => border.top + padding.top + margin.top,
        };
        let (child_border, child_padding) = border_and_padding(arena, child, block.width);
        let layout = &mut arena.arena_nodes[child].layout;
        *layout = Layout::with_order(0);
        layout.location = Point { x, y };
        layout.size = size;
        layout.border = child_border;
        layout.padding = child_padding;
        layout.margin = margin;
        layout.scrollable_overflow_rect = output.scrollable_overflow_rect;
    }
}
