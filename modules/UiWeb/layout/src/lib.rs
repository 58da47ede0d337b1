//! The UI library's layout engine: lays out the box tree that the DOM encodes as layout tables,
//! on Taffy's block, flexbox and grid algorithms with the library's own table layout.

pub mod compute;
pub mod table;
pub mod tree;

use core::ffi::c_void;

use compute::records::{NodeTable, BOX_STRIDE, CONTRACT_VERSION, NODE_STRIDE, TRACK_STRIDE};
use compute::{Request, TableEdgeFn};
use tree::MeasureFn;

/// Figures of one computation (mirrors `TaffyLayoutStats` in ui_web.h).
#[repr(C)]
pub struct TaffyLayoutStats {
    pub measure_calls: u64,
    pub rejected_measurements: u64,
    pub anonymous_boxes: u64,
}

/// # Safety
/// The pointers must hold the counts the layout contract names (see ui_web.h).
#[allow(clippy::too_many_arguments)]
unsafe fn compute_checked(
    nodes: *const f64,
    node_count: u32,
    node_stride: u32,
    tracks: *const f64,
    track_count: u32,
    measure: Option<MeasureFn>,
    available_width: f64,
    available_height: f64,
    measure_context: *mut c_void,
    boxes: *mut f64,
    table_edge_sink: Option<TableEdgeFn>,
    table_edge_context: *mut c_void,
    stats: *mut TaffyLayoutStats,
) -> i32 {
    if node_stride as usize != NODE_STRIDE {
        return -1;
    }
    let node_count = node_count as usize;
    let track_count = if track_count == 0 { 0 } else { track_count as usize };
    if node_count > 0 && (nodes.is_null() || boxes.is_null()) {
        return -1;
    }
    if track_count > 0 && tracks.is_null() {
        return -1;
    }
    if !available_width.is_finite() || !available_height.is_finite() {
        return -1;
    }
    let nodes = NodeTable::Double(if node_count == 0 { &[][..] } else { core::slice::from_raw_parts(nodes, node_count * NODE_STRIDE) });
    let tracks =
        if track_count == 0 { &[][..] } else { core::slice::from_raw_parts(tracks, track_count * TRACK_STRIDE) };
    let boxes = if node_count == 0 {
        &mut [][..]
    } else {
        core::slice::from_raw_parts_mut(boxes, node_count * BOX_STRIDE)
    };
    let request = Request {
        nodes,
        node_count,
        tracks,
        track_count,
        measure,
        measure_context,
        available_width,
        available_height,
        boxes,
        table_edge_sink,
        table_edge_context,
    };
    match compute::compute(request) {
        Ok(figures) => {
            if !stats.is_null() {
                *stats = TaffyLayoutStats {
                    measure_calls: figures.measure_calls,
                    rejected_measurements: figures.rejected_measurements,
                    anonymous_boxes: figures.anonymous_boxes,
                };
            }
            if figures.deep_segments > 0 {
                1
            } else {
                0
            }
        }
        Err(_) => -1,
    }
}

/// # Safety
/// See ui_web.h.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_compute(
    nodes: *const f64,
    node_count: u32,
    node_stride: u32,
    tracks: *const f64,
    track_count: u32,
    measure: Option<MeasureFn>,
    available_width: f64,
    available_height: f64,
    measure_context: *mut c_void,
    boxes: *mut f64,
) -> i32 {
    compute_checked(
        nodes,
        node_count,
        node_stride,
        tracks,
        track_count,
        measure,
        available_width,
        available_height,
        measure_context,
        boxes,
        None,
        core::ptr::null_mut(),
        core::ptr::null_mut(),
    )
}

/// # Safety
/// See ui_web.h.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_compute_with_tables(
    nodes: *const f64,
    node_count: u32,
    node_stride: u32,
    tracks: *const f64,
    track_count: u32,
    measure: Option<MeasureFn>,
    available_width: f64,
    available_height: f64,
    measure_context: *mut c_void,
    boxes: *mut f64,
    table_edge_sink: Option<TableEdgeFn>,
    table_edge_context: *mut c_void,
) -> i32 {
    compute_checked(
        nodes,
        node_count,
        node_stride,
        tracks,
        track_count,
        measure,
        available_width,
        available_height,
        measure_context,
        boxes,
        table_edge_sink,
        table_edge_context,
        core::ptr::null_mut(),
    )
}

/// # Safety
/// See ui_web.h.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_compute_with_stats(
    nodes: *const f64,
    node_count: u32,
    node_stride: u32,
    tracks: *const f64,
    track_count: u32,
    measure: Option<MeasureFn>,
    available_width: f64,
    available_height: f64,
    measure_context: *mut c_void,
    boxes: *mut f64,
    table_edge_sink: Option<TableEdgeFn>,
    table_edge_context: *mut c_void,
    stats: *mut TaffyLayoutStats,
) -> i32 {
    compute_checked(
        nodes,
        node_count,
        node_stride,
        tracks,
        track_count,
        measure,
        available_width,
        available_height,
        measure_context,
        boxes,
        table_edge_sink,
        table_edge_context,
        stats,
    )
}

/// A layout kept between computations; see ui_web.h.
pub struct TaffyLayoutSession(compute::Session);

#[no_mangle]
pub extern "C" fn taffy_c_session_new() -> *mut TaffyLayoutSession {
    Box::into_raw(Box::new(TaffyLayoutSession(compute::Session::default())))
}

/// # Safety
/// `session` is null or came from taffy_c_session_new and was not freed.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_session_free(session: *mut TaffyLayoutSession) {
    if !session.is_null() {
        drop(Box::from_raw(session));
    }
}

/// # Safety
/// `session` is null or a live session.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_session_laid_out_boxes(session: *const TaffyLayoutSession) -> u64 {
    if session.is_null() {
        0
    } else {
        (*session).0.laid_out_boxes
    }
}

/// # Safety
/// `session` is null or a live session.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_session_arena_nodes_moved(session: *const TaffyLayoutSession) -> u64 {
    if session.is_null() {
        0
    } else {
        (*session).0.arena_nodes_moved
    }
}

/// # Safety
/// `session` is null or a live session.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_session_column_cells_read(session: *const TaffyLayoutSession) -> u64 {
    if session.is_null() {
        0
    } else {
        (*session).0.column_cells_read
    }
}

/// # Safety
/// `session` is null or a live session; `records` is null or holds `count` indices.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_session_expect_changes(session: *mut TaffyLayoutSession, records: *const u32, count: u32) {
    if session.is_null() {
        return;
    }
    (*session).0.changed_records = if records.is_null() {
        None
    } else if count == 0 {
        Some(Vec::new())
    } else {
        Some(core::slice::from_raw_parts(records, count as usize).to_vec())
    };
}

/// # Safety
/// See ui_web.h; `session` must be a live session, `table` null or a node table of its kind,
/// `remeasured` null or `remeasured_count` indices, `previous` null or `previous_count` indices.
#[no_mangle]
#[allow(clippy::too_many_arguments)]
pub unsafe extern "C" fn taffy_c_compute_in_session(
    session: *mut TaffyLayoutSession,
    table: *const TaffyNodeTable,
    tracks: *const f64,
    track_count: u32,
    measure: Option<MeasureFn>,
    available_width: f64,
    available_height: f64,
    measure_context: *mut c_void,
    boxes: *mut f64,
    table_edge_sink: Option<TableEdgeFn>,
    table_edge_context: *mut c_void,
    remeasured: *const u32,
    remeasured_count: u32,
    previous: *const i64,
    previous_count: u32,
) -> i32 {
    let Some(nodes) = node_table(table, core::ptr::null(), 0) else { return -1 };
    compute_in_session_checked(
        session, nodes, (*table).node_count, tracks, track_count, measure, available_width, available_height,
        measure_context, boxes, table_edge_sink, table_edge_context, remeasured, remeasured_count, previous,
        previous_count,
    )
}

/// Which slots a node table holds (mirrors TaffyNodeTableKind in ui_web.h).
pub const TAFFY_NODE_TABLE_DOUBLE: u32 = 0;
pub const TAFFY_NODE_TABLE_SINGLE: u32 = 1;
pub const TAFFY_NODE_TABLE_SHORT: u32 = 2;

/// A caller's node table of any kind (mirrors TaffyNodeTable in ui_web.h).
#[repr(C)]
pub struct TaffyNodeTable {
    pub kind: u32,
    pub node_count: u32,
    pub node_stride: u32,
    pub shared_count: u32,
    pub nodes: *const c_void,
    pub refs: *const f32,
    pub shared: *const f32,
}

/// The caller's table, or None where it is null, of an unknown kind or stride, missing a pointer
/// or (short) naming a shared record that is not there; `listed` as for short_table.
///
/// # Safety
/// `table` is null or holds the pointers its kind names (see ui_web.h); `listed` is null or holds
/// `listed_count` indices.
unsafe fn node_table<'a>(table: *const TaffyNodeTable, listed: *const u32, listed_count: u32) -> Option<NodeTable<'a>> {
    if table.is_null() {
        return None;
    }
    let table = &*table;
    let count = table.node_count;
    if table.node_stride as usize != NODE_STRIDE || (count > 0 && table.nodes.is_null()) {
        return None;
    }
    match table.kind {
        TAFFY_NODE_TABLE_DOUBLE => Some(NodeTable::Double(node_slots(table.nodes.cast::<f64>(), count))),
        TAFFY_NODE_TABLE_SINGLE => Some(NodeTable::Single(node_slots(table.nodes.cast::<f32>(), count))),
        TAFFY_NODE_TABLE_SHORT => short_table(
            table.nodes.cast::<f32>(),
            table.refs,
            table.shared,
            table.shared_count,
            count,
            listed,
            listed_count,
        ),
        _ => None,
    }
}

/// A short table over the caller's slots, or None where a pointer is missing or a row names a
/// shared record that is not there (of the `listed` rows alone where a list is given: a change
/// frame's calls read only those, and a page's table need not be checked again for each).
///
/// # Safety
/// `nodes` and `refs` hold `count` records, `shared` `shared_count`; `listed` is null or holds
/// `listed_count` indices.
unsafe fn short_table<'a>(
    nodes: *const f32,
    refs: *const f32,
    shared: *const f32,
    shared_count: u32,
    count: u32,
    listed: *const u32,
    listed_count: u32,
) -> Option<NodeTable<'a>> {
    if count > 0 && (nodes.is_null() || refs.is_null()) || (shared_count > 0 && shared.is_null()) {
        return None;
    }
    let refs = if count == 0 { &[][..] } else { core::slice::from_raw_parts(refs, 2 * count as usize) };
    let shared = node_slots(shared, shared_count);
    let valid = if listed.is_null() {
        compute::records::valid_refs(refs, count as usize, shared_count as usize)
    } else {
        let listed = if listed_count == 0 { &[][..] } else { core::slice::from_raw_parts(listed, listed_count as usize) };
        listed.iter().all(|&i| {
            let i = i as usize;
            i >= count as usize || compute::records::valid_refs(&refs[2 * i..2 * i + 2], 1, shared_count as usize)
        })
    };
    if !valid {
        return None;
    }
    Some(NodeTable::Short { slots: node_slots(nodes, count), refs, shared })
}

/// # Safety
/// `nodes` holds `count` records (or `count` is 0).
unsafe fn node_slots<'a, T>(nodes: *const T, count: u32) -> &'a [T] {
    if count == 0 {
        &[]
    } else {
        core::slice::from_raw_parts(nodes, count as usize * NODE_STRIDE)
    }
}

#[allow(clippy::too_many_arguments)]
unsafe fn compute_in_session_checked(
    session: *mut TaffyLayoutSession,
    nodes: NodeTable<'_>,
    node_count: u32,
    tracks: *const f64,
    track_count: u32,
    measure: Option<MeasureFn>,
    available_width: f64,
    available_height: f64,
    measure_context: *mut c_void,
    boxes: *mut f64,
    table_edge_sink: Option<TableEdgeFn>,
    table_edge_context: *mut c_void,
    remeasured: *const u32,
    remeasured_count: u32,
    previous: *const i64,
    previous_count: u32,
) -> i32 {
    if session.is_null() {
        return -1;
    }
    let node_count = node_count as usize;
    let track_count = track_count as usize;
    if (node_count > 0 && boxes.is_null()) || (track_count > 0 && tracks.is_null()) {
        return -1;
    }
    if !available_width.is_finite() || !available_height.is_finite() {
        return -1;
    }
    let tracks =
        if track_count == 0 { &[][..] } else { core::slice::from_raw_parts(tracks, track_count * TRACK_STRIDE) };
    let boxes =
        if node_count == 0 { &mut [][..] } else { core::slice::from_raw_parts_mut(boxes, node_count * BOX_STRIDE) };
    let remeasured = if remeasured.is_null() {
        None
    } else if remeasured_count == 0 {
        Some(&[][..])
    } else {
        Some(core::slice::from_raw_parts(remeasured, remeasured_count as usize))
    };
    let previous = if previous.is_null() {
        None
    } else if previous_count == 0 {
        Some(&[][..])
    } else {
        Some(core::slice::from_raw_parts(previous, previous_count as usize))
    };
    let request = Request {
        nodes,
        node_count,
        tracks,
        track_count,
        measure,
        measure_context,
        available_width,
        available_height,
        boxes,
        table_edge_sink,
        table_edge_context,
    };
    match compute::compute_in_session(&mut (*session).0, request, remeasured, previous) {
        Ok(figures) => i32::from(figures.deep_segments > 0),
        Err(_) => -1,
    }
}

#[no_mangle]
pub extern "C" fn taffy_c_contract_version() -> u32 {
    CONTRACT_VERSION
}

/// # Safety
/// `session` is null or a live session; `records` null or a live set.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_session_offer_records(session: *mut TaffyLayoutSession, records: *const TaffyKeptRecords) {
    if session.is_null() {
        return;
    }
    (*session).0.offered_records = if records.is_null() { None } else { Some((*records).0.clone()) };
}

/// # Safety
/// `records` and `session` are live.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_records_shared_with_session(
    records: *const TaffyKeptRecords,
    session: *const TaffyLayoutSession,
) -> i32 {
    if records.is_null() || session.is_null() {
        return 0;
    }
    i32::from((*session).0.kept_records().is_some_and(|kept| kept.shares(&(*records).0)))
}

/// # Safety
/// `records` and `session` are live.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_records_take_session(
    records: *mut TaffyKeptRecords,
    session: *const TaffyLayoutSession,
    count: u32,
) -> i32 {
    if records.is_null() || session.is_null() {
        return 0;
    }
    match (*session).0.kept_records() {
        Some(kept) if kept.len() == count as usize => {
            (*records).0 = kept.clone();
            1
        }
        _ => 0,
    }
}

/// Node records kept apart from any session (the script's memo of its last solved tables); see
/// ui_web.h.
pub struct TaffyKeptRecords(compute::kept::KeptRecords);

#[no_mangle]
pub extern "C" fn taffy_c_records_new() -> *mut TaffyKeptRecords {
    Box::into_raw(Box::new(TaffyKeptRecords(compute::kept::KeptRecords::default())))
}

/// # Safety
/// `records` is null or came from taffy_c_records_new and was not freed.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_records_free(records: *mut TaffyKeptRecords) {
    if !records.is_null() {
        drop(Box::from_raw(records));
    }
}

/// # Safety
/// `records` is null or a live set; `table` as for taffy_c_compute_in_session; `listed` is null or
/// holds `listed_count` indices.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_records_keep(
    records: *mut TaffyKeptRecords,
    table: *const TaffyNodeTable,
    listed: *const u32,
    listed_count: u32,
) {
    if records.is_null() {
        return;
    }
    let count = if table.is_null() { 0 } else { (*table).node_count };
    // A list over records of another count keeps every record: a short table's refs are checked
    // only where listed when the list is what is kept.
    let checked = if (*records).0.len() == count as usize { listed } else { core::ptr::null() };
    match node_table(table, checked, listed_count) {
        Some(nodes) => keep_records(records, nodes, count, listed, listed_count),
        None => keep_records(records, NodeTable::Single(&[]), 0, core::ptr::null(), 0),
    }
}

unsafe fn keep_records(
    records: *mut TaffyKeptRecords,
    table: NodeTable<'_>,
    count: u32,
    listed: *const u32,
    listed_count: u32,
) {
    let count = count as usize;
    let kept = &mut (*records).0;
    if listed.is_null() || kept.len() != count {
        *kept = compute::kept::KeptRecords::from_table(table, count);
        return;
    }
    let listed = if listed_count == 0 { &[][..] } else { core::slice::from_raw_parts(listed, listed_count as usize) };
    for &i in listed {
        let i = i as usize;
        if i < count {
            kept.set(i, &table.record(i));
        }
    }
}

/// # Safety
/// As taffy_c_records_keep.
#[no_mangle]
pub unsafe extern "C" fn taffy_c_records_match(
    records: *const TaffyKeptRecords,
    table: *const TaffyNodeTable,
    listed: *const u32,
    listed_count: u32,
) -> i32 {
    if records.is_null() {
        return 0;
    }
    match node_table(table, listed, listed_count) {
        Some(nodes) => records_match(records, nodes, (*table).node_count, listed, listed_count),
        None => 0,
    }
}

unsafe fn records_match(
    records: *const TaffyKeptRecords,
    table: NodeTable<'_>,
    count: u32,
    listed: *const u32,
    listed_count: u32,
) -> i32 {
    let count = count as usize;
    let kept = &(*records).0;
    if kept.len() != count {
        return 0;
    }
    let same = |i: usize| i >= count || kept.same_values_in(i, table, i);
    let matches = if listed.is_null() {
        (0..count).all(same)
    } else if listed_count == 0 {
        true
    } else {
        core::slice::from_raw_parts(listed, listed_count as usize).iter().all(|&i| same(i as usize))
    };
    i32::from(matches)
}
