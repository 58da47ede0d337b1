//! Grid track lists from runs of track records.

use taffy::{
    GridTemplateComponent, GridTemplateRepetition, MaxTrackSizingFunction, MinMax, MinTrackSizingFunction,
    RepetitionCount, TrackSizingFunction,
};

use super::records::{read_unsigned, TRACK_STRIDE};

const TRACK_BUDGET: f64 = 10000.0;

const KIND_PX: f64 = 0.0;
const KIND_PERCENT: f64 = 1.0;
const KIND_MINMAX: f64 = 6.0;
const KIND_REPEAT: f64 = 7.0;

const UNIT_PX: i64 = 0;
const UNIT_PERCENT: i64 = 1;
const UNIT_AUTO: i64 = 2;
const UNIT_MIN_CONTENT: i64 = 4;
const UNIT_MAX_CONTENT: i64 = 5;
const UNIT_FR: i64 = 6;
const UNIT_FIT_CONTENT: i64 = 7;
const UNIT_FIT_CONTENT_PERCENT: i64 = 8;

/// A track length in single precision; NaN and values beyond single precision read as 0.
fn finite(value: f64) -> f32 {
    let narrowed = value as f32;
    if narrowed.is_finite() {
        narrowed
    } else {
        0.0
    }
}

fn min_from(value: f64, unit: f64) -> MinTrackSizingFunction {
    let value = finite(value);
    match unit as i64 {
        UNIT_PERCENT => MinTrackSizingFunction::percent(value),
        UNIT_AUTO => MinTrackSizingFunction::auto(),
        UNIT_MIN_CONTENT => MinTrackSizingFunction::min_content(),
        UNIT_MAX_CONTENT => MinTrackSizingFunction::max_content(),
        _ => MinTrackSizingFunction::length(value),
    }
}

fn max_from(value: f64, unit: f64) -> MaxTrackSizingFunction {
    let value = finite(value);
    match unit as i64 {
        UNIT_PERCENT => MaxTrackSizingFunction::percent(value),
        UNIT_AUTO => MaxTrackSizingFunction::auto(),
        UNIT_MIN_CONTENT => MaxTrackSizingFunction::min_content(),
        UNIT_MAX_CONTENT => MaxTrackSizingFunction::max_content(),
        UNIT_FR => MaxTrackSizingFunction::fr(value),
        UNIT_FIT_CONTENT => MaxTrackSizingFunction::fit_content_px(value),
        UNIT_FIT_CONTENT_PERCENT => MaxTrackSizingFunction::fit_content_percent(value),
        _ => MaxTrackSizingFunction::length(value),
    }
}

/// One track record as one track size.
pub fn track_size(record: &[f64]) -> TrackSizingFunction {
    let kind = record[0];
    let value = record[1];
    let length = finite(value);
    let both = |min: MinTrackSizingFunction, max: MaxTrackSizingFunction| MinMax { min, max };
    if kind.is_nan() {
        return both(MinTrackSizingFunction::length(length), MaxTrackSizingFunction::length(length));
    }
    match kind as i64 {
        0 => both(MinTrackSizingFunction::length(length), MaxTrackSizingFunction::length(length)),
        1 => both(MinTrackSizingFunction::percent(length), MaxTrackSizingFunction::percent(length)),
        2 => both(MinTrackSizingFunction::auto(), MaxTrackSizingFunction::fr(length)),
        4 => both(MinTrackSizingFunction::min_content(), MaxTrackSizingFunction::min_content()),
        5 => both(MinTrackSizingFunction::max_content(), MaxTrackSizingFunction::max_content()),
        6 => both(min_from(value, record[2]), max_from(record[3], record[4])),
        _ => both(MinTrackSizingFunction::auto(), MaxTrackSizingFunction::auto()),
    }
}

/// An auto-fill or auto-fit member made definite and at least 1 px, so that the number of
/// repetitions stays finite.
fn definite_member(record: &[f64]) -> [f64; TRACK_STRIDE] {
    let mut member = [0.0; TRACK_STRIDE];
    member.copy_from_slice(&record[..TRACK_STRIDE]);
    let below_one_px = |value: f64, unit: i64| unit == UNIT_PX && value < 1.0;
    let zero_percent = |value: f64, unit: i64| unit == UNIT_PERCENT && value == 0.0;
    if member[0] == KIND_PX {
        if member[1] < 1.0 {
            member[1] = 1.0;
        }
    } else if member[0] == KIND_PERCENT {
        if member[1] == 0.0 {
            member[0] = KIND_PX;
            member[1] = 1.0;
        }
    } else if member[0] == KIND_MINMAX {
        let max_unit = member[4] as i64;
        if max_unit == UNIT_PX || max_unit == UNIT_PERCENT {
            if below_one_px(member[3], max_unit) || zero_percent(member[3], max_unit) {
                member[3] = 1.0;
                member[4] = UNIT_PX as f64;
            }
        } else {
            let min_unit = member[2] as i64;
            if below_one_px(member[1], min_unit) || zero_percent(member[1], min_unit) {
                member[1] = 1.0;
                member[2] = UNIT_PX as f64;
            }
        }
    }
    member
}

/// The track list of a run of `count` records starting at record `start` (count at least 1; the
/// caller has checked the run lies inside the table).
pub fn grid_template(tracks: &[f64], start: usize, count: usize) -> Vec<GridTemplateComponent<String>> {
    let record = |index: usize| &tracks[index * TRACK_STRIDE..(index + 1) * TRACK_STRIDE];
    let mut components = Vec::new();
    let mut used = 0.0f64;
    let mut consumed = 0usize;
    while consumed < count {
        let header = record(start + consumed);
        consumed += 1;
        if header[0] != KIND_REPEAT {
            if used < TRACK_BUDGET {
                used += 1.0;
                components.push(GridTemplateComponent::Single(track_size(header)));
            }
            continue;
        }
        let members = (read_unsigned(header[3]) as usize).min(count - consumed);
        let first_member = start + consumed;
        consumed += members;
        if members == 0 || members as f64 > TRACK_BUDGET - used {
            continue;
        }
        let mode = header[1] as i64;
        let repetition = match mode {
            1 | 2 => {
                used += members as f64;
                let tracks = (0..members).map(|m| track_size(&definite_member(record(first_member + m)))).collect();
                let count = if mode == 1 { RepetitionCount::AutoFill } else { RepetitionCount::AutoFit };
                GridTemplateRepetition { count, tracks, line_names: Vec::new() }
            }
            _ => {
                let requested = if header[2].is_nan() { 1.0 } else { header[2].max(1.0) };
                let fits = ((TRACK_BUDGET - used) / members as f64).floor();
                let repeats = fits.min(requested).clamp(0.0, 65535.0).trunc();
                used += repeats * members as f64;
                let tracks = (0..members).map(|m| track_size(record(first_member + m))).collect();
                GridTemplateRepetition { count: RepetitionCount::Count(repeats as u16), tracks, line_names: Vec::new() }
            }
        };
        components.push(GridTemplateComponent::Repeat(repetition));
    }
    components
}

/// Implicit track sizes: one per record of the run.
pub fn auto_tracks(tracks: &[f64], start: usize, count: usize) -> Vec<TrackSizingFunction> {
    (start..start + count).map(|index| track_size(&tracks[index * TRACK_STRIDE..(index + 1) * TRACK_STRIDE])).collect()
}
