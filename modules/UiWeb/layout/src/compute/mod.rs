//! One layout computation: decode the tables, build the arena, repair table structure, lay out
//! from a synthetic viewport root and write the boxes back.

pub mod grid_template;
pub mod kept;
pub mod records;

use std::collections::HashMap;
use std::rc::Rc;
use core::ffi::c_void;

use taffy::{compute_root_layout, AvailableSpace, BoxSizing, Dimension, Display, Position, Size, Style};

use crate::table::columns::ColumnPart;
use crate::tree::{role, LayoutArena, MeasureFn, Node, TableAttributes};
use records::{
    read_signed, read_unsigned, slot, NodeRecord, NodeTable, BOX_STRIDE, FLAG_FIXED_TO_VIEWPORT, FLAG_FLOAT_LEFT, FLAG_FLOAT_RIGHT, FLAG_MEASURED, FLAG_RTL,
    NODE_STRIDE, TRACK_STRIDE,
};

/// The table-edge callback of the C interface.
pub type TableEdgeFn = unsafe extern "C" fn(
    context: *mut c_void,
    table: u32,
    source: u32,
    side: u32,
    x: f64,
    y: f64,
    width: f64,
    height: f64,
);

pub struct Request<'a> {
    pub nodes: NodeTable<'a>,
    pub node_count: usize,
    pub tracks: &'a [f64],
    pub track_count: usize,
    pub measure: Option<MeasureFn>,
    pub measure_context: *mut c_void,
    pub available_width: f64,
    pub available_height: f64,
    pub boxes: &'a mut [f64],
    pub table_edge_sink: Option<TableEdgeFn>,
    pub table_edge_context: *mut c_void,
}

#[derive(Default, Clone, Copy)]
pub struct Stats {
    pub measure_calls: u64,
    pub rejected_measurements: u64,
    pub anonymous_boxes: u64,
    /// Subtrees below the deepest level the engine takes, each laid out on its own.
    pub deep_segments: u64,
}

#[derive(Debug, PartialEq, Eq)]
pub enum Failure {
    ParentOutOfRange,
    TrackRangeOutOfRange,
}

/// The engine lays a tree out recursively, a few kilobytes of stack per level; a deeper tree
/// would overflow the calling thread's stack, so it is laid out in segments of this many levels.
pub const MAX_TREE_DEPTH: usize = 512;

/// A box at a segment's last level whose descendants are laid out as a segment of their own.
struct Cut {
    node: usize,
    children: Vec<usize>,
    nested: Vec<usize>,
}

/// Detaches the children of every box MAX_TREE_DEPTH levels below its segment's root, so that no
/// layout recursion goes deeper. Returns the cuts, the main segment's own cuts and each node's parent.
fn cut_deep_subtrees(arena: &mut LayoutArena, root: usize) -> (Vec<Cut>, Vec<usize>, Vec<usize>) {
    let mut cuts: Vec<Cut> = Vec::new();
    let mut top = Vec::new();
    let mut parents = vec![usize::MAX; arena.arena_nodes.len()];
    let mut stack: Vec<(usize, usize, Option<usize>)> = vec![(root, 0, None)];
    while let Some((node, depth, segment)) = stack.pop() {
        for &child in &arena.arena_nodes[node].children {
            parents[child] = node;
        }
        if depth < MAX_TREE_DEPTH || arena.arena_nodes[node].children.is_empty() {
            for &child in &arena.arena_nodes[node].children {
                stack.push((child, depth + 1, segment));
            }
            continue;
        }
        let children = core::mem::take(&mut arena.arena_nodes[node].children);
        let k = cuts.len();
        for &child in &children {
            stack.push((child, 1, Some(k)));
        }
        cuts.push(Cut { node, children, nested: Vec::new() });
        match segment {
            Some(outer) => cuts[outer].nested.push(k),
            None => top.push(k),
        }
    }
    (cuts, top, parents)
}

/// Lays out the segment under `segment_root`; each cut in it is laid out on its own at the width
/// the segment gave it, then takes the height its content needs as a fixed size, and the segment
/// is laid out again around it.
fn settle_segment(
    arena: &mut LayoutArena,
    segment_root: usize,
    available: Size<AvailableSpace>,
    cuts: &mut [Cut],
    nested: &[usize],
    parents: &[usize],
) {
    compute_root_layout(arena, taffy::NodeId::from(segment_root), available);
    if nested.is_empty() {
        return;
    }
    for &k in nested {
        let node = cuts[k].node;
        let width = arena.arena_nodes[node].layout.size.width;
        arena.arena_nodes[node].children = core::mem::take(&mut cuts[k].children);
        let style = Rc::make_mut(&mut arena.arena_nodes[node].style);
        style.box_sizing = BoxSizing::BorderBox;
        style.size.width = Dimension::length(width);
        arena.clear_cache(node);
        let inner = cuts[k].nested.clone();
        settle_segment(
            arena,
            node,
            Size { width: AvailableSpace::Definite(width), height: AvailableSpace::MaxContent },
            cuts,
            &inner,
            parents,
        );
        let height = arena.arena_nodes[node].layout.size.height;
        cuts[k].children = core::mem::take(&mut arena.arena_nodes[node].children);
        Rc::make_mut(&mut arena.arena_nodes[node].style).size.height = Dimension::length(height);
        let mut at = node;
        while at != usize::MAX {
            arena.clear_cache(at);
            if at == segment_root {
                break;
            }
            at = parents[at];
        }
    }
    compute_root_layout(arena, taffy::NodeId::from(segment_root), available);
}


/// The styles of the records decoded last, by their slots but the parent's: a page's rows decode
/// to one style and their texts to another, shared rather than one a box.
#[derive(Default)]
struct SharedStyles {
    recent: Vec<(Box<[u64; NODE_STRIDE]>, Rc<Style>)>,
}

impl SharedStyles {
    const KEPT: usize = 8;

    fn find(&mut self, record: &[f64]) -> Option<Rc<Style>> {
        let same = |key: &[u64; NODE_STRIDE]| {
            record.iter().zip(key.iter()).enumerate().all(|(at, (value, bits))| at == slot::PARENT || value.to_bits() == *bits)
        };
        let at = self.recent.iter().position(|(key, _)| same(key))?;
        if at > 0 {
            let hit = self.recent.remove(at);
            self.recent.insert(0, hit);
        }
        Some(self.recent[0].1.clone())
    }

    fn keep(&mut self, record: &[f64], style: &Rc<Style>) {
        let mut key = Box::new([0u64; NODE_STRIDE]);
        for (bits, value) in key.iter_mut().zip(record) {
            *bits = value.to_bits();
        }
        self.recent.truncate(Self::KEPT - 1);
        self.recent.insert(0, (key, style.clone()));
    }
}

/// One node of the arena from record `i`, and its parent index (negative for none).
fn decode_node(
    request: &Request<'_>,
    i: usize,
    record: &NodeRecord<'_>,
    styles: &mut SharedStyles,
) -> Result<(Node, i64), Failure> {
    let n = request.node_count;
    let parent = record.parent();
    if parent >= n as i64 {
        return Err(Failure::ParentOutOfRange);
    }
    for at in [slot::GRID_AUTO_ROWS_START, slot::GRID_AUTO_COLUMNS_START, slot::GRID_COLUMNS_START, slot::GRID_ROWS_START] {
        let (start, count) = record.range(at);
        if start.saturating_add(count) > request.track_count as u64 {
            return Err(Failure::TrackRangeOutOfRange);
        }
    }
    let range = |at: usize| {
        let (start, count) = record.range(at);
        (start as usize, count as usize)
    };
    // A grid's templates come from the track table, which the key does not hold.
    let templated = [slot::GRID_COLUMNS_START, slot::GRID_ROWS_START, slot::GRID_AUTO_COLUMNS_START, slot::GRID_AUTO_ROWS_START]
        .into_iter()
        .any(|at| range(at).1 > 0);
    let shared = if templated { None } else { styles.find(record.0) };
    let mut node = match shared {
        Some(style) => Node::sharing(style, record.table_attributes()),
        None => {
            let style = Rc::new(decode_style(request, record));
            if !templated {
                styles.keep(record.0, &style);
            }
            Node::sharing(style, record.table_attributes())
        }
    };
    if record.flags() & FLAG_MEASURED != 0 {
        node.measure_index = Some(i as u32);
    }
    node.rtl = record.flags() & FLAG_RTL != 0;
    Ok((node, parent))
}

/// The engine style of a record, with its grid templates read from the track table.
fn decode_style(request: &Request<'_>, record: &NodeRecord<'_>) -> Style {
    let mut style = record.style();
    let range = |at: usize| {
        let (start, count) = record.range(at);
        (start as usize, count as usize)
    };
    let (start, count) = range(slot::GRID_COLUMNS_START);
    if count > 0 {
        style.grid_template_columns = grid_template::grid_template(request.tracks, start, count);
    }
    let (start, count) = range(slot::GRID_ROWS_START);
    if count > 0 {
        style.grid_template_rows = grid_template::grid_template(request.tracks, start, count);
    }
    let (start, count) = range(slot::GRID_AUTO_COLUMNS_START);
    if count > 0 {
        style.grid_auto_columns = grid_template::auto_tracks(request.tracks, start, count);
    }
    let (start, count) = range(slot::GRID_AUTO_ROWS_START);
    if count > 0 {
        style.grid_auto_rows = grid_template::auto_tracks(request.tracks, start, count);
    }
    style
}

/// What a session keeps of its last computation: the tables it was built from, and the laid-out
/// arena, whose nodes keep their layouts and caches.
struct Retained {
    nodes: kept::KeptRecords,
    tracks: Vec<f64>,
    available: (f64, f64),
    arena: LayoutArena,
    /// Each arena node's parent (usize::MAX for the synthetic root).
    parents: Vec<usize>,
    root: usize,
}

/// A layout kept between computations (one document's), so that a computation whose tables differ
/// from the last one's in a few boxes lays out only those boxes and their ancestors again.
#[derive(Default)]
pub struct Session {
    retained: Option<Retained>,
    /// For the next computation only: the records its node table may differ in from the last one's
    /// (the caller knows them; comparing every record reads both tables whole).
    pub changed_records: Option<Vec<u32>>,
    /// For the next computation only: the caller's copy of its node table, which a computation
    /// that keeps the whole table shares instead of making its own.
    pub offered_records: Option<kept::KeptRecords>,
    /// Boxes laid out (not answered from a cache) over every computation of the session.
    pub laid_out_boxes: u64,
    /// Cells read into their tables' columns over every computation of the session.
    pub column_cells_read: u64,
    /// Kept boxes that renumberings moved into a new arena over every computation of the session
    /// (one that keeps its boxes' order moves them within the arena's own room).
    pub arena_nodes_moved: u64,
}

impl Session {
    /// The node records its last computation kept (None when it kept none).
    pub fn kept_records(&self) -> Option<&kept::KeptRecords> {
        self.retained.as_ref().map(|retained| &retained.nodes)
    }
}

fn same_slots(a: &[f64], b: &[f64]) -> bool {
    a.len() == b.len() && a.iter().zip(b).all(|(x, y)| x.to_bits() == y.to_bits())
}

/// Whether a record change leaves the arena's shape as it was: the same parent and viewport flag,
/// no table part before or after (tables get anonymous boxes), floated or not as before, and not a
/// child of the synthetic root (its display is adjusted).
fn change_keeps_shape(old: &NodeRecord<'_>, new: &NodeRecord<'_>) -> bool {
    let floats = FLAG_FLOAT_LEFT | FLAG_FLOAT_RIGHT;
    old.parent() == new.parent()
        && new.parent() >= 0
        && old.flags() & FLAG_FIXED_TO_VIEWPORT == 0
        && new.flags() & FLAG_FIXED_TO_VIEWPORT == 0
        && old.flags() & floats == new.flags() & floats
        && old.table_role() == role::NONE
        && new.table_role() == role::NONE
}

/// Whether a change of a table part's record, or of a record inside a table part (under a parent
/// of role `parent_role`), leaves the anonymous table boxes as they were: the same parent, flags,
/// display, position and table role, and, as anonymous boxes copy them from their table, the same
/// border spacing and collapsing. Children of columns are hidden by the repair and stay as they are.
fn change_keeps_table_shape(old: &[f64], new: &[f64], parent_role: u8) -> bool {
    let same = |at: usize| old[at].to_bits() == new[at].to_bits();
    parent_role != role::COLUMN
        && parent_role != role::COLUMN_GROUP
        && NodeRecord(new).parent() >= 0
        && [
            slot::PARENT,
            slot::FLAGS,
            slot::DISPLAY,
            slot::POSITION,
            slot::TABLE_ROLE,
            slot::BORDER_COLLAPSE,
            slot::BORDER_SPACING_X,
            slot::BORDER_SPACING_Y,
        ]
        .into_iter()
        .all(same)
}

/// Brings the retained arena up to `request`: changed records are decoded again, and every changed
/// box and remeasured leaf loses its cache with its ancestors'. None when the tables differ in a
/// way only a whole layout takes.
fn patch_retained(
    mut kept: Retained,
    request: &Request<'_>,
    remeasured: &[u32],
    changed: Option<&[u32]>,
) -> Result<Option<Retained>, Failure> {
    let n = request.node_count;
    if kept.nodes.len() != n
        || kept.available != (request.available_width, request.available_height)
        || !same_slots(&kept.tracks, &request.tracks[..request.track_count * TRACK_STRIDE])
    {
        return Ok(None);
    }
    // Listed by the caller: the other records are as they were.
    let candidates: Vec<usize> = match changed {
        Some(list) => {
            let mut list: Vec<usize> = list.iter().map(|&i| i as usize).filter(|&i| i < n).collect();
            list.sort_unstable();
            list.dedup();
            debug_assert!((0..n).all(|i| list.binary_search(&i).is_ok()
                || kept.nodes.same_as_in(i, request.nodes, i)));
            list
        }
        None => (0..n).collect(),
    };
    let mut dirty = Vec::new();
    for i in candidates {
        if kept.nodes.same_as_in(i, request.nodes, i) {
            continue;
        }
        let slots = &request.nodes.record(i);
        let old_slots = &kept.nodes.record(i);
        let (old, new) = (NodeRecord(old_slots), NodeRecord(slots));
        let parent_role = kept.arena.arena_nodes[kept.parents[i]].table().role;
        let table_part = parent_role != role::NONE || old.table_role() != role::NONE;
        if !(change_keeps_shape(&old, &new) || (table_part && change_keeps_table_shape(old_slots, slots, parent_role))) {
            return Ok(None);
        }
        dirty.push(i);
    }
    let mut styles = SharedStyles::default();
    for &i in &dirty {
        let slots = request.nodes.record(i);
        let record = NodeRecord(&slots);
        let (node, _) = decode_node(request, i, &record, &mut styles)?;
        let slot = &mut kept.arena.arena_nodes[i];
        slot.style = node.style;
        slot.table_attributes = node.table_attributes;
        slot.measure_index = node.measure_index;
        slot.rtl = node.rtl;
        kept.nodes.set(i, &slots);
    }
    // A changed box may lay its children out otherwise (another display, other margins to
    // collapse through) under the same size constraints, which their caches cannot tell.
    for &i in &dirty {
        for k in 0..kept.arena.arena_nodes[i].children.len() {
            let child = kept.arena.arena_nodes[i].children[k];
            kept.arena.clear_cache(child);
        }
    }
    let remeasured = remeasured.iter().map(|&i| i as usize).filter(|&i| i < n);
    let mut rows = Vec::new();
    for i in dirty.iter().copied().chain(remeasured) {
        let mut at = i;
        let mut row = usize::MAX;
        while at != usize::MAX {
            kept.arena.clear_cache(at);
            let r = kept.arena.arena_nodes[at].table().role;
            if row == usize::MAX && at != i && r == role::ROW {
                row = at;
            }
            at = kept.parents[at];
        }
        if row != usize::MAX {
            rows.push(row);
        }
    }
    // A cell that changed may give its row another height and baseline, under which the row's
    // other cells are laid out again: their kept layouts were of the old ones, which their caches
    // cannot tell.
    rows.sort_unstable();
    rows.dedup();
    let mut stack = rows;
    while let Some(at) = stack.pop() {
        kept.arena.clear_cache(at);
        stack.extend_from_slice(&kept.arena.arena_nodes[at].children);
    }
    kept.arena.measure = request.measure;
    kept.arena.measure_context = request.measure_context;
    kept.arena.measure_calls.set(0);
    kept.arena.rejected_measurements.set(0);
    kept.arena.laid_out.set(0);
    kept.arena.column_cells_read.set(0);
    Ok(Some(kept))
}

/// Brings the retained arena up to `request` when boxes were inserted, removed or renumbered:
/// `previous` gives each record's index in the last call (negative for a new box). Kept boxes move
/// with their caches, table parts among them (a row's cells keep their measured widths and
/// layouts); anonymous table boxes are made again, and one that wraps the same boxes as one of the
/// last call's takes its caches. New and changed boxes, boxes whose children changed and
/// remeasured leaves lose their caches with their ancestors'. None where only a whole layout will
/// do (a tree deeper than the engine takes, another viewport or other tracks).
fn remap_retained(
    kept: Retained,
    request: &Request<'_>,
    remeasured: &[u32],
    previous: &[i64],
    offered: Option<kept::KeptRecords>,
    moved: &mut u64,
) -> Result<Option<Retained>, Failure> {
    let n = request.node_count;
    let old_n = kept.nodes.len();
    if previous.len() != n
        || kept.root != old_n
        || kept.arena.arena_nodes.len() <= old_n
        || kept.available != (request.available_width, request.available_height)
        || !same_slots(&kept.tracks, &request.tracks[..request.track_count * TRACK_STRIDE])
    {
        return Ok(None);
    }
    let Retained { nodes: old_records, mut arena, .. } = kept;
    let old_total = arena.arena_nodes.len();
    // Kept boxes that keep their order (rows appended or taken out, no box moved among the others)
    // are moved within the arena's own room, not into a new one: a page's arena is tens of
    // megabytes, and a new one cost a splice more than its layout. The parts of removed cells go
    // to their tables as the boxes left over are dropped.
    let in_order = {
        let mut last = -1i64;
        previous.iter().all(|&from| {
            let kept = from >= 0 && (from as usize) < old_n;
            let rising = !kept || from > last;
            if kept {
                last = from;
            }
            rising
        })
    };
    let mut removed_parts: HashMap<u64, Vec<ColumnPart>> = HashMap::new();
    let mut old_nodes = if in_order {
        let mut records = core::mem::take(&mut arena.arena_nodes);
        let tail = records.split_off(old_n);
        let room = records.as_ptr();
        place_in_order(&mut records, previous, old_n, tail.len(), &mut removed_parts);
        if records.as_ptr() != room {
            *moved += records.len() as u64;
        }
        arena.arena_nodes = records;
        OldNodes::after(tail, old_n)
    } else {
        let old_nodes = OldNodes::new(core::mem::take(&mut arena.arena_nodes));
        // Room for the whole page at once: grown by pushes, a page's arena would keep up to twice
        // the room it uses.
        arena.arena_nodes.reserve_exact(arena_room(n + 1 + (old_total - old_n - 1)));
        old_nodes
    };
    let Some(mut root_node) = old_nodes.take(old_n) else { return Ok(None) };
    // The last call's anonymous boxes by their role and first child.
    let mut anonymous: HashMap<(u8, usize), usize> = HashMap::new();
    for at in old_n + 1..old_total {
        if let Some(node) = old_nodes.get(at) {
            if let Some(&first) = node.children.first() {
                anonymous.insert((node.table().role, first), at);
            }
        }
    }
    let mut taken = vec![false; old_n];
    let mut dirty = vec![false; n + 1];
    let mut was = vec![usize::MAX; n + 1];
    let mut depth = vec![0usize; n];
    // Each box's children in the last call, as ranges of one list: a box keeps its own list's room
    // for its children now.
    let mut old_children = ChildLists::with_capacity(n + 1, old_total);
    let mut tree_parents = Vec::with_capacity(n);
    let mut restyled = Vec::new();
    let mut styles = SharedStyles::default();
    let mut table_parts = false;
    // Records are read slot by slot: most are kept as they were but for their parent's index, and
    // are neither widened nor decoded.
    let table = request.nodes;
    for i in 0..n {
        let flags = read_unsigned(table.slot(i, slot::FLAGS));
        table_parts |= table.slot(i, slot::TABLE_ROLE) as i64 != 0;
        let parent = read_signed(table.slot(i, slot::PARENT));
        let fixed = flags & FLAG_FIXED_TO_VIEWPORT != 0;
        if parent >= i as i64 {
            return Ok(None);
        }
        depth[i] = if parent < 0 || fixed { 1 } else { depth[parent as usize] + 1 };
        if depth[i] >= MAX_TREE_DEPTH {
            return Ok(None);
        }
        let from = previous[i];
        let reused = from >= 0 && (from as usize) < old_n && !taken[from as usize];
        if reused {
            let from = from as usize;
            taken[from] = true;
            was[i] = from;
            let old_parent = read_signed(old_records.slot(from, slot::PARENT));
            let same_parent = if parent < 0 || fixed {
                old_parent < 0 || read_unsigned(old_records.slot(from, slot::FLAGS)) & FLAG_FIXED_TO_VIEWPORT != 0
            } else {
                old_parent >= 0 && previous[parent as usize] == old_parent
            };
            if !in_order {
                *moved += 1;
                let blank = || Node::new(Style::DEFAULT, TableAttributes::default());
                arena.arena_nodes.push(old_nodes.take(from).unwrap_or_else(blank));
            }
            let node = &mut arena.arena_nodes[i];
            if !same_parent || !old_records.same_but_parent_in(from, table, i) {
                let slots = &table.record(i);
                let (fresh, _) = decode_node(request, i, &NodeRecord(slots), &mut styles)?;
                node.style = fresh.style;
                node.table_attributes = fresh.table_attributes;
                node.rtl = fresh.rtl;
                dirty[i] = true;
                restyled.push(i);
            }
            node.measure_index = (flags & FLAG_MEASURED != 0).then_some(i as u32);
            old_children.push(&node.children);
            node.children.clear();
        } else {
            let slots = &table.record(i);
            let (fresh, _) = decode_node(request, i, &NodeRecord(slots), &mut styles)?;
            dirty[i] = true;
            old_children.push(&[]);
            if in_order {
                arena.arena_nodes[i] = fresh;
            } else {
                arena.arena_nodes.push(fresh);
            }
        }
        tree_parents.push(if parent < 0 || fixed { n } else { parent as usize });
    }
    old_children.push(&root_node.children);
    root_node.children.clear();
    was[n] = old_n;
    arena.arena_nodes.push(root_node);
    for (child, &parent) in tree_parents.iter().enumerate() {
        arena.arena_nodes[parent].children.push(child);
    }
    // The document element (and every box on the viewport) keeps its own formatting context.
    for &child in &arena.arena_nodes[n].children.clone() {
        if dirty[child] && arena.arena_nodes[child].style.display == Display::Block {
            Rc::make_mut(&mut arena.arena_nodes[child].style).display = Display::FlowRoot;
        }
    }
    if table_parts {
        repair_tables(&mut arena, n);
    }
    let total = arena.arena_nodes.len();
    if total > n + 1 && deeper_than_taken(&arena, n) {
        return Ok(None);
    }
    was.resize(total, usize::MAX);
    dirty.resize(total, false);
    old_children.resize(total);
    // Innermost first (each is made after the boxes that hold it).
    for at in (n + 1..total).rev() {
        let Some(&first) = arena.arena_nodes[at].children.first() else { continue };
        if was[first] == usize::MAX {
            continue;
        }
        let key = (arena.arena_nodes[at].table().role, was[first]);
        let Some(old_at) = anonymous.remove(&key) else { continue };
        let made = &arena.arena_nodes[at];
        let Some(old) = old_nodes.get(old_at) else { continue };
        if old.table_attributes != made.table_attributes || *old.style != *made.style {
            continue;
        }
        let Some(mut old) = old_nodes.take(old_at) else { continue };
        old_children.set(at, &old.children);
        old.children = core::mem::take(&mut arena.arena_nodes[at].children);
        arena.arena_nodes[at] = old;
        was[at] = old_at;
    }
    // A box whose children are not the same boxes in the same order is laid out again.
    for at in 0..total {
        let children = &arena.arena_nodes[at].children;
        let same = was[at] != usize::MAX
            && children.len() == old_children.get(at).len()
            && children.iter().zip(old_children.get(at)).all(|(&now, &then)| was[now] == then);
        if !same {
            dirty[at] = true;
        }
    }
    // The parts removed cells had in their tables' columns, for those tables to take out.
    if table_parts {
        for node in old_nodes.remaining() {
            if let Some(part) = node.column_part.as_deref().copied() {
                removed_parts.entry(part.table()).or_default().push(part);
            }
        }
    }
    let mut parents = vec![usize::MAX; total];
    for (at, node) in arena.arena_nodes.iter().enumerate() {
        for &child in &node.children {
            parents[child] = at;
        }
    }
    // A kept table's edges name its parts as the last call numbered them.
    if table_parts {
        let mut now = vec![usize::MAX; old_total];
        for (at, &then) in was.iter().enumerate() {
            if then != usize::MAX {
                now[then] = at;
            }
        }
        for node in &mut arena.arena_nodes {
            if let Some(results) = node.table_results.as_deref_mut() {
                results.parts = None;
                if let Some(columns) = results.columns.as_deref_mut() {
                    if let Some(parts) = removed_parts.remove(&columns.table()) {
                        columns.removed.extend(parts);
                    }
                }
                for edge in &mut results.edges {
                    edge.source = now.get(edge.source).copied().unwrap_or(usize::MAX);
                }
            }
        }
    }
    // As in patch_retained: a changed box's children may be laid out otherwise.
    for &i in &restyled {
        for k in 0..arena.arena_nodes[i].children.len() {
            let child = arena.arena_nodes[i].children[k];
            arena.clear_cache(child);
        }
    }
    for i in remeasured.iter().map(|&i| i as usize).filter(|&i| i < n) {
        dirty[i] = true;
    }
    for i in 0..total {
        if !dirty[i] {
            continue;
        }
        let mut at = i;
        while at != usize::MAX {
            arena.clear_cache(at);
            at = parents[at];
        }
    }
    arena.measure = request.measure;
    arena.measure_context = request.measure_context;
    arena.measure_calls.set(0);
    arena.rejected_measurements.set(0);
    arena.laid_out.set(0);
    arena.column_cells_read.set(0);
    Ok(Some(Retained {
        nodes: offered.unwrap_or_else(|| kept::KeptRecords::from_table(request.nodes, n)),
        tracks: request.tracks[..request.track_count * TRACK_STRIDE].to_vec(),
        available: (request.available_width, request.available_height),
        arena,
        parents,
        root: n,
    }))
}

/// Room for an arena of `count` nodes and a few more: a page that gains boxes keeps its arena
/// where it stands (see place_in_order) until it has grown by a sixteenth.
fn arena_room(count: usize) -> usize {
    count + count / 16 + 64
}

/// Puts the kept records of `records` (the last call's first `old_n` nodes) where `previous`
/// numbers them, in place: each record's number before is -1 (or past `old_n`) for a new one, and
/// the kept ones keep their order. Those that move down are moved first, in order, then those that
/// move up, from the last (neither overwrites a record yet to move); `boxes_after` more nodes (the
/// root, anonymous boxes) are to follow them. A new record's place holds a
/// node it replaces; the parts in their tables' columns of the nodes left over (removed cells)
/// go to `removed_parts`. `records` ends with one node for each of `previous`.
fn place_in_order(
    records: &mut Vec<Node>,
    previous: &[i64],
    old_n: usize,
    boxes_after: usize,
    removed_parts: &mut HashMap<u64, Vec<ColumnPart>>,
) {
    let n = previous.len();
    let kept_from = |i: usize| {
        let from = previous[i];
        (from >= 0 && (from as usize) < old_n).then_some(from as usize)
    };
    // Room for the records, the root and the anonymous boxes made again.
    if records.capacity() < n + 1 + boxes_after {
        records.reserve_exact(arena_room(n + 1 + boxes_after) - records.len());
    }
    if n > records.len() {
        records.resize_with(n, || Node::new(Style::DEFAULT, TableAttributes::default()));
    }
    for i in 0..n {
        if let Some(from) = kept_from(i).filter(|&from| from > i) {
            records.swap(i, from);
        }
    }
    for i in (0..n).rev() {
        if let Some(from) = kept_from(i).filter(|&from| from < i) {
            records.swap(i, from);
        }
    }
    let mut leave = |node: &Node| {
        if let Some(part) = node.column_part.as_deref().copied() {
            removed_parts.entry(part.table()).or_default().push(part);
        }
    };
    for i in 0..n {
        if kept_from(i).is_none() {
            leave(&records[i]);
        }
    }
    for node in records.iter().skip(n) {
        leave(node);
    }
    records.truncate(n);
}

/// The last call's arena nodes, each moved out once at most and read in place (a node is a few
/// hundred bytes and a page holds a hundred thousand); the ones not taken are dropped with it.
/// Numbered from `first` (the nodes before it were kept in place).
struct OldNodes {
    nodes: Vec<core::mem::ManuallyDrop<Node>>,
    taken: Vec<bool>,
    first: usize,
}

impl OldNodes {
    fn new(nodes: Vec<Node>) -> Self {
        Self::after(nodes, 0)
    }

    fn after(nodes: Vec<Node>, first: usize) -> Self {
        let mut nodes = core::mem::ManuallyDrop::new(nodes);
        let (pointer, length, capacity) = (nodes.as_mut_ptr(), nodes.len(), nodes.capacity());
        // SAFETY: ManuallyDrop<Node> has Node's layout; the vector's buffer changes owner.
        let nodes = unsafe { Vec::from_raw_parts(pointer.cast::<core::mem::ManuallyDrop<Node>>(), length, capacity) };
        Self { taken: vec![false; length], nodes, first }
    }

    fn get(&self, at: usize) -> Option<&Node> {
        let at = at.checked_sub(self.first)?;
        (!self.taken[at]).then(|| &*self.nodes[at])
    }

    /// The nodes not taken.
    fn remaining(&self) -> impl Iterator<Item = &Node> {
        self.nodes.iter().zip(&self.taken).filter(|(_, taken)| !**taken).map(|(node, _)| &**node)
    }

    fn take(&mut self, at: usize) -> Option<Node> {
        let at = at.checked_sub(self.first)?;
        if self.taken[at] {
            return None;
        }
        self.taken[at] = true;
        // SAFETY: marked taken, the node is neither read nor dropped again.
        Some(unsafe { core::mem::ManuallyDrop::take(&mut self.nodes[at]) })
    }
}

impl Drop for OldNodes {
    fn drop(&mut self) {
        for (node, taken) in self.nodes.iter_mut().zip(&self.taken) {
            if !taken {
                // SAFETY: not taken, so not moved out or dropped before.
                unsafe { core::mem::ManuallyDrop::drop(node) };
            }
        }
    }
}

/// Lists of node indices by box, as ranges of one vector.
struct ChildLists {
    ranges: Vec<(usize, usize)>,
    items: Vec<usize>,
}

impl ChildLists {
    fn with_capacity(boxes: usize, items: usize) -> Self {
        Self { ranges: Vec::with_capacity(boxes), items: Vec::with_capacity(items) }
    }

    fn push(&mut self, list: &[usize]) {
        self.ranges.push((self.items.len(), list.len()));
        self.items.extend_from_slice(list);
    }

    fn set(&mut self, at: usize, list: &[usize]) {
        self.ranges[at] = (self.items.len(), list.len());
        self.items.extend_from_slice(list);
    }

    fn resize(&mut self, boxes: usize) {
        self.ranges.resize(boxes, (0, 0));
    }

    fn get(&self, at: usize) -> &[usize] {
        let (start, length) = self.ranges[at];
        &self.items[start..start + length]
    }
}

/// Whether a box with children stands MAX_TREE_DEPTH or more levels below `root` (a whole layout
/// would lay it out in segments).
fn deeper_than_taken(arena: &LayoutArena, root: usize) -> bool {
    let mut stack = vec![(root, 0usize)];
    while let Some((node, depth)) = stack.pop() {
        let children = &arena.arena_nodes[node].children;
        if children.is_empty() {
            continue;
        }
        if depth >= MAX_TREE_DEPTH {
            return true;
        }
        stack.extend(children.iter().map(|&child| (child, depth + 1)));
    }
    false
}

fn holds_floats(arena: &LayoutArena) -> bool {
    arena.arena_nodes.iter().any(|node| node.style.float != taffy::Float::None)
}

/// Runs one layout in `session`: from the retained arena when the tables allow and `remeasured`
/// lists the measured leaves whose answers may have changed (None: any may have), else in full.
pub fn compute_in_session(
    session: &mut Session,
    request: Request<'_>,
    remeasured: Option<&[u32]>,
    previous: Option<&[i64]>,
) -> Result<Stats, Failure> {
    let kept = session.retained.take();
    let changed = session.changed_records.take();
    let offered = session.offered_records.take().filter(|records| records.len() == request.node_count);
    if let (Some(kept), Some(remeasured)) = (kept, remeasured) {
        let renumbered = previous.is_some_and(|previous| {
            previous.len() != kept.nodes.len() || previous.iter().enumerate().any(|(i, &p)| p != i as i64)
        });
        let patched = match previous {
            Some(previous) if renumbered => {
                remap_retained(kept, &request, remeasured, previous, offered.clone(), &mut session.arena_nodes_moved)?
            }
            _ => patch_retained(kept, &request, remeasured, changed.as_deref())?,
        };
        if let Some(mut kept) = patched {
            let n = request.node_count;
            kept.arena.floats_kept = holds_floats(&kept.arena);
            kept.arena.pass = kept.arena.pass.wrapping_add(1);
            request.boxes[..n * BOX_STRIDE].fill(0.0);
            let root = kept.root;
            compute_root_layout(
                &mut kept.arena,
                taffy::NodeId::from(root),
                Size {
                    width: AvailableSpace::Definite(request.available_width as f32),
                    height: AvailableSpace::Definite(request.available_height as f32),
                },
            );
            write_boxes(&kept.arena, root, n, request.boxes, request.table_edge_sink, request.table_edge_context);
            let stats = Stats {
                measure_calls: kept.arena.measure_calls.get(),
                rejected_measurements: kept.arena.rejected_measurements.get(),
                anonymous_boxes: (kept.arena.arena_nodes.len() - n - 1) as u64,
                deep_segments: 0,
            };
            session.laid_out_boxes += kept.arena.laid_out.get();
            session.column_cells_read += kept.arena.column_cells_read.get();
            // The context pointers are the caller's for this call only.
            kept.arena.measure_context = core::ptr::null_mut();
            session.retained = Some(kept);
            return Ok(stats);
        }
    }
    let mut retained = None;
    let stats = compute_full(request, Some(&mut retained), offered)?;
    if let Some(kept) = &retained {
        session.laid_out_boxes += kept.arena.laid_out.get();
        session.column_cells_read += kept.arena.column_cells_read.get();
    }
    session.retained = retained;
    Ok(stats)
}

/// Runs one layout. The node stride and buffer sizes have been checked by the caller.
pub fn compute(request: Request<'_>) -> Result<Stats, Failure> {
    compute_full(request, None, None)
}

/// Lays the whole tree out; with `keep`, the arena is left there when a later computation may
/// patch it (no deep segments).
fn compute_full(
    request: Request<'_>,
    keep: Option<&mut Option<Retained>>,
    offered: Option<kept::KeptRecords>,
) -> Result<Stats, Failure> {
    let n = request.node_count;
    request.boxes[..n * BOX_STRIDE].fill(0.0);

    let mut arena = LayoutArena::with_capacity(arena_room(n + 1), request.measure, request.measure_context);
    let mut parents = Vec::with_capacity(n);
    let mut styles = SharedStyles::default();
    for i in 0..n {
        let slots = request.nodes.record(i);
        let record = NodeRecord(&slots);
        let (node, parent) = decode_node(&request, i, &record, &mut styles)?;
        arena.push(node);
        parents.push((parent, record.flags() & FLAG_FIXED_TO_VIEWPORT != 0));
    }

    let mut root_style = Style::DEFAULT;
    root_style.display = Display::Block;
    root_style.position = Position::Relative;
    root_style.box_sizing = BoxSizing::BorderBox;
    root_style.size = Size {
        width: Dimension::length(request.available_width as f32),
        height: Dimension::length(request.available_height as f32),
    };
    let root = arena.push(Node::new(root_style, TableAttributes::default()));

    for (k, (parent, fixed)) in parents.iter().enumerate() {
        let owner = if *parent < 0 || *fixed { root } else { *parent as usize };
        arena.arena_nodes[owner].children.push(k);
    }
    // AD-HOC: the document element (and every box placed on the viewport) establishes a block
    // formatting context of its own, so its children's margins never collapse through it into the
    // synthetic root.
    for &child in &arena.arena_nodes[root].children.clone() {
        if arena.arena_nodes[child].style.display == Display::Block {
            Rc::make_mut(&mut arena.arena_nodes[child].style).display = Display::FlowRoot;
        }
    }

    repair_tables(&mut arena, root);
    let anonymous_boxes = (arena.arena_nodes.len() - n - 1) as u64;
    let (mut cuts, top, parents) = cut_deep_subtrees(&mut arena, root);

    settle_segment(
        &mut arena,
        root,
        Size {
            width: AvailableSpace::Definite(request.available_width as f32),
            height: AvailableSpace::Definite(request.available_height as f32),
        },
        &mut cuts,
        &top,
        &parents,
    );
    for cut in &mut cuts {
        arena.arena_nodes[cut.node].children = core::mem::take(&mut cut.children);
    }

    write_boxes(&arena, root, n, request.boxes, request.table_edge_sink, request.table_edge_context);
    let stats = Stats {
        measure_calls: arena.measure_calls.get(),
        rejected_measurements: arena.rejected_measurements.get(),
        anonymous_boxes,
        deep_segments: cuts.len() as u64,
    };
    if let Some(keep) = keep {
        *keep = None;
        if cuts.is_empty() {
            let mut arena_parents = vec![usize::MAX; arena.arena_nodes.len()];
            for (at, node) in arena.arena_nodes.iter().enumerate() {
                for &child in &node.children {
                    arena_parents[child] = at;
                }
            }
            arena.measure_context = core::ptr::null_mut();
            *keep = Some(Retained {
                nodes: offered.unwrap_or_else(|| kept::KeptRecords::from_table(request.nodes, n)),
                tracks: request.tracks[..request.track_count * TRACK_STRIDE].to_vec(),
                available: (request.available_width, request.available_height),
                arena,
                parents: arena_parents,
                root,
            });
        }
    }
    Ok(stats)
}

/// Which wrapper a child of role `child` needs under a parent of role `parent`; none when it is
/// proper there.
fn wrapper_for(parent: u8, child: u8) -> Option<u8> {
    match parent {
        role::NONE | role::CELL | role::CAPTION => (role::ROW_GROUP..=role::COLUMN_GROUP).contains(&child).then_some(role::TABLE),
        role::TABLE | role::INLINE_TABLE => match child {
            role::ROW_GROUP | role::HEADER_GROUP | role::FOOTER_GROUP | role::ROW | role::CAPTION | role::COLUMN
            | role::COLUMN_GROUP => None,
            _ => Some(role::ROW),
        },
        role::ROW_GROUP | role::HEADER_GROUP | role::FOOTER_GROUP => (child != role::ROW).then_some(role::ROW),
        role::ROW => (child != role::CELL).then_some(role::CELL),
        _ => None,
    }
}

/// Anonymous table boxes after CSS 2.1 section 17.2.1.
fn repair_tables(arena: &mut LayoutArena, root: usize) {
    let mut stack = vec![root];
    while let Some(node) = stack.pop() {
        if arena.arena_nodes[node].children.is_empty() {
            continue;
        }
        let parent_role = arena.arena_nodes[node].table().role;
        if parent_role == role::COLUMN || parent_role == role::COLUMN_GROUP {
            let children = arena.arena_nodes[node].children.clone();
            for child in children {
                if parent_role == role::COLUMN || arena.arena_nodes[child].table().role != role::COLUMN {
                    Rc::make_mut(&mut arena.arena_nodes[child].style).display = Display::None;
                }
            }
            continue;
        }
        // Most boxes hold no part that needs a wrapper: their children stay as they are.
        let proper = arena.arena_nodes[node].children.iter().all(|&child| {
            let child = &arena.arena_nodes[child];
            child.is_absolute() || wrapper_for(parent_role, child.table().role).is_none()
        });
        if proper {
            stack.extend_from_slice(&arena.arena_nodes[node].children);
            continue;
        }
        let children = core::mem::take(&mut arena.arena_nodes[node].children);
        let spacing = (arena.arena_nodes[node].table().spacing_x, arena.arena_nodes[node].table().spacing_y);
        let collapse = arena.arena_nodes[node].table().collapse;
        let mut repaired = Vec::with_capacity(children.len());
        let mut run: Vec<usize> = Vec::new();
        let mut run_wrapper = role::NONE;
        let close_run = |arena: &mut LayoutArena, run: &mut Vec<usize>, wrapper: u8, repaired: &mut Vec<usize>| {
            if run.is_empty() {
                return;
            }
            let mut style = Style::DEFAULT;
            if wrapper == role::TABLE {
                style.display = Display::FlowRoot;
                style.size.width = Dimension::fit_content();
            } else if wrapper == role::CELL {
                style.display = Display::FlowRoot;
            }
            let table = TableAttributes {
                role: wrapper,
                spacing_x: spacing.0,
                spacing_y: spacing.1,
                collapse,
                ..TableAttributes::default()
            };
            let mut anonymous = Node::new(style, table);
            anonymous.children = core::mem::take(run);
            repaired.push(arena.push(anonymous));
        };
        for child in children {
            if arena.arena_nodes[child].is_absolute() {
                repaired.push(child);
                continue;
            }
            let wrapper = wrapper_for(parent_role, arena.arena_nodes[child].table().role);
            match wrapper {
                None => {
                    close_run(arena, &mut run, run_wrapper, &mut repaired);
                    repaired.push(child);
                }
                Some(w) => {
                    if !run.is_empty() && w != run_wrapper {
                        close_run(arena, &mut run, run_wrapper, &mut repaired);
                    }
                    run_wrapper = w;
                    run.push(child);
                }
            }
        }
        close_run(arena, &mut run, run_wrapper, &mut repaired);
        stack.extend_from_slice(&repaired);
        arena.arena_nodes[node].children = repaired;
    }
}

/// Where an in-flow block-level child of an rtl block container stands across: the engine knows
/// no direction and sets it from the left, where an rtl container sets it against its content's
/// right edge (an over-constrained left margin gives way). None where the engine's place holds.
fn rtl_block_offset(arena: &LayoutArena, parent: Option<usize>, node: &Node) -> Option<f32> {
    let parent = &arena.arena_nodes[parent?];
    if !parent.rtl || !matches!(parent.style.display, Display::Block | Display::FlowRoot) || parent.table().role != role::NONE {
        return None;
    }
    let style = &node.style;
    if style.position == Position::Absolute || style.display == Display::None || style.float != taffy::Float::None
        || node.table().role != role::NONE || style.margin.left.is_auto() || style.margin.right.is_auto()
    {
        return None;
    }
    let outer = &parent.layout;
    let right = outer.size.width - outer.padding.right - outer.border.right - outer.scrollbar_size.width;
    Some(right - node.layout.margin.right - node.layout.size.width)
}

fn write_boxes(
    arena: &LayoutArena,
    root: usize,
    record_count: usize,
    boxes: &mut [f64],
    sink: Option<TableEdgeFn>,
    sink_context: *mut c_void,
) {
    struct Entry {
        node: usize,
        x: f64,
        y: f64,
        nearest: Option<usize>,
        parent: Option<usize>,
    }
    let mut stack = vec![Entry { node: root, x: 0.0, y: 0.0, nearest: None, parent: None }];
    while let Some(entry) = stack.pop() {
        let node = &arena.arena_nodes[entry.node];
        let layout = &node.layout;
        let x = entry.x + rtl_block_offset(arena, entry.parent, node).unwrap_or(layout.location.x) as f64;
        let y = entry.y + layout.location.y as f64;
        let record = (entry.node < record_count).then_some(entry.node);
        let results = node.table_results.as_deref();
        if let Some(i) = record {
            let out = &mut boxes[i * BOX_STRIDE..(i + 1) * BOX_STRIDE];
            out[0] = x;
            out[1] = y;
            out[2] = layout.size.width as f64;
            out[3] = layout.size.height as f64;
            out[4] = layout.scrollable_overflow_rect.right as f64;
            out[5] = layout.scrollable_overflow_rect.bottom as f64;
            let padding = resolved_padding(arena, entry.parent, node);
            out[6] = padding.top as f64;
            out[7] = padding.right as f64;
            out[8] = padding.bottom as f64;
            out[9] = padding.left as f64;
            let border = results.and_then(|r| r.collapsed_border).unwrap_or(layout.border);
            out[10] = border.top as f64;
            out[11] = border.right as f64;
            out[12] = border.bottom as f64;
            out[13] = border.left as f64;
            if let Some((offset, height)) = results.and_then(|r| r.grid) {
                out[14] = offset as f64;
                out[15] = height as f64;
            }
        }
        if let (Some(sink), Some(results)) = (sink, results) {
            if let (Some(i), Some(baseline)) = (record, results.first_baseline) {
                // SAFETY: the caller supplied the sink and its context for the duration of the call.
                unsafe { sink(sink_context, i as u32, i as u32, 4, baseline as f64, 0.0, 0.0, 0.0) };
            }
            if let Some(table) = record.or(entry.nearest) {
                for edge in &results.edges {
                    if edge.source >= record_count {
                        continue;
                    }
                    // SAFETY: as above.
                    unsafe {
                        sink(
                            sink_context,
                            table as u32,
                            edge.source as u32,
                            edge.side,
                            edge.left as f64 + x,
                            edge.top as f64 + y,
                            (edge.right - edge.left) as f64,
                            (edge.bottom - edge.top) as f64,
                        )
                    };
                }
            }
        }
        if let (Some(sink), Some(i), Some(tracks)) = (sink, record, node.grid_tracks.as_deref()) {
            for (side, axis) in [(6, &tracks.0), (7, &tracks.1)] {
                let (first, explicit) = (axis.first_explicit as f64, axis.explicit as f64);
                for &(start, end) in &axis.lines {
                    // SAFETY: as above.
                    unsafe { sink(sink_context, i as u32, i as u32, side, start as f64, first, (end - start) as f64, explicit) };
                }
            }
        }
        let nearest = record.or(entry.nearest);
        for &child in &node.children {
            stack.push(Entry { node: child, x, y, nearest, parent: Some(entry.node) });
        }
    }
}

/// The padding of a node as CSS resolves it: percentages of the containing block's width on all
/// four sides. The engine's layout record resolves vertical percentages of block children against
/// the parent's height, so percentage paddings are resolved again here.
fn resolved_padding(arena: &LayoutArena, parent: Option<usize>, node: &Node) -> taffy::Rect<f32> {
    use taffy::ExpandedLengthPercentage as Lp;
    let padding = &node.style.padding;
    let is_percent = |v: taffy::LengthPercentage| matches!(v.expand(), Lp::Percent(_));
    if ![padding.top, padding.right, padding.bottom, padding.left].into_iter().any(is_percent) {
        return node.layout.padding;
    }
    let Some(parent) = parent else { return node.layout.padding };
    let p = &arena.arena_nodes[parent].layout;
    let mut basis = p.size.width - p.border.left - p.border.right;
    if !node.is_absolute() {
        basis -= p.padding.left + p.padding.right;
    }
    let resolve = |v: taffy::LengthPercentage, laid: f32| match v.expand() {
        Lp::Percent(fraction) => fraction * basis.max(0.0),
        _ => laid,
    };
    let laid = node.layout.padding;
    taffy::Rect {
        top: resolve(padding.top, laid.top),
        right: resolve(padding.right, laid.right),
        bottom: resolve(padding.bottom, laid.bottom),
        left: resolve(padding.left, laid.left),
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    /// Nodes told apart by their measure index, `count` of them numbered from `first`.
    fn tagged(first: u32, count: u32) -> Vec<Node> {
        (first..first + count)
            .map(|tag| {
                let mut node = Node::new(Style::DEFAULT, TableAttributes::default());
                node.measure_index = Some(tag);
                node
            })
            .collect()
    }

    /// Kept records land where the renumbering puts them, in the arena's own room while it has
    /// room, for appends, insertions, removals and their mixes.
    #[test]
    fn kept_records_land_where_the_renumbering_puts_them() {
        let cases: &[(&str, usize, &[i64])] = &[
            ("one appended", 4, &[0, 1, 2, 3, -1]),
            ("two put in the middle", 4, &[0, 1, -1, -1, 2, 3]),
            ("the first taken out", 4, &[1, 2, 3]),
            ("two taken out, one put in", 5, &[0, -1, 3, 4]),
            ("put in before, taken out after", 6, &[-1, -1, 0, 1, 2, 5]),
            ("taken out before, put in after", 6, &[2, 3, -1, -1, -1, 4, 5]),
            ("all new", 3, &[-1, -1]),
            ("a number past the old ones is new", 3, &[0, 1, 2, 7]),
        ];
        for &(what, old_n, previous) in cases {
            let mut records = tagged(0, old_n as u32);
            records.reserve_exact(arena_room(previous.len() + 1));
            let room = records.as_ptr();
            let mut parts = HashMap::new();
            place_in_order(&mut records, previous, old_n, 1, &mut parts);
            assert_eq!(records.len(), previous.len(), "{what}");
            assert_eq!(records.as_ptr(), room, "{what}: the records stay in their room");
            for (i, &from) in previous.iter().enumerate() {
                if from >= 0 && (from as usize) < old_n {
                    assert_eq!(records[i].measure_index, Some(from as u32), "{what}: record {i}");
                }
            }
            assert!(parts.is_empty(), "{what}: no cell left");
        }
    }
}
