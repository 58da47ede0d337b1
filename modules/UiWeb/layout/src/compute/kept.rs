//! The node records a session keeps between computations, without their zero slots.

use std::rc::Rc;

use super::records::{NodeTable, NODE_STRIDE};

/// A record's slots whose bits are not all zero, in slot order. Most of a record's slots are zero
/// (no insets, no grid placement, no table part), so a page's kept table is a small part of the
/// table the caller writes. A record written again takes new room at the end; the room it left is
/// taken back once it outgrows what is in use. Copies share their entries until one of them is
/// written (a session keeps the caller's copy of the tables it was given, which is a page's size).
/// Nearly every value is a float's (lengths, counts, flags, enumerations), so an entry holds a
/// float; one whose value is not (it does not convert back to the same bits) holds its place in
/// `wide` instead, marked in its slot byte. A record whose entries are those of one of the two
/// records before it names theirs (a page's rows, siblings of one parent, hold the same record).
#[derive(Clone, Default)]
pub struct KeptRecords(Rc<Entries>);

#[derive(Clone, Default)]
struct Entries {
    /// Each record's first entry and its entry count.
    starts: Vec<u32>,
    counts: Vec<u8>,
    slots: Vec<u8>,
    /// A float's bits, or for an entry marked WIDE its value's place in `wide`.
    values: Vec<u32>,
    /// The values of the entries marked WIDE.
    wide: Vec<f64>,
    /// Entries no record names any more.
    dropped: usize,
    /// By record: 1 where its entries are, or were, another record's too; such entries are never
    /// written over, and they are not counted as dropped when the record leaves them.
    shared: Vec<u8>,
}

/// Set in an entry's slot byte (a record has fewer than 128 slots) when its value is in `wide`.
const WIDE: u8 = 0x80;
const _: () = assert!(NODE_STRIDE < WIDE as usize);

impl KeptRecords {
    /// The first `count` records of `table`.
    pub fn from_table(table: NodeTable<'_>, count: usize) -> Self {
        let used = match table {
            NodeTable::Double(slots) => slots[..count * NODE_STRIDE].iter().filter(|value| value.to_bits() != 0).count(),
            NodeTable::Single(slots) => slots[..count * NODE_STRIDE].iter().filter(|value| value.to_bits() != 0).count(),
            // Shared rows are alike: the room is given back below.
            NodeTable::Short { .. } => 0,
        };
        let mut kept = Entries {
            starts: Vec::with_capacity(count),
            counts: Vec::with_capacity(count),
            slots: Vec::with_capacity(used),
            values: Vec::with_capacity(used),
            wide: Vec::new(),
            dropped: 0,
            shared: Vec::with_capacity(count),
        };
        for i in 0..count {
            kept.push(&table.record(i));
        }
        // Records alike left most of the room unused.
        kept.slots.shrink_to_fit();
        kept.values.shrink_to_fit();
        KeptRecords(Rc::new(kept))
    }

    /// How many records it holds.
    pub fn len(&self) -> usize {
        self.0.starts.len()
    }

    /// Record `index` whole.
    pub fn record(&self, index: usize) -> [f64; NODE_STRIDE] {
        self.0.record(index)
    }

    /// Whether record `index` holds the bits of `table`'s record `at`, widened (read in place).
    pub fn same_as_in(&self, index: usize, table: NodeTable<'_>, at: usize) -> bool {
        self.matches_in(index, table, at, |value| value.to_bits() == 0, |a, b| a.to_bits() == b.to_bits())
    }

    /// Whether record `index` holds the values of `table`'s record `at`, as the script compares
    /// them: zero and negative zero are the same, and so is any NaN.
    pub fn same_values_in(&self, index: usize, table: NodeTable<'_>, at: usize) -> bool {
        self.matches_in(index, table, at, |value| value == 0.0, |a, b| a == b || (a.is_nan() && b.is_nan()))
    }

    fn matches_in(
        &self,
        index: usize,
        table: NodeTable<'_>,
        at: usize,
        zero: impl Fn(f64) -> bool,
        equal: impl Fn(f64, f64) -> bool,
    ) -> bool {
        let slots = at * NODE_STRIDE..(at + 1) * NODE_STRIDE;
        match table {
            NodeTable::Double(table) => self.0.matches(0, index, &table[slots], zero, equal),
            NodeTable::Single(table) => self.0.matches(0, index, &table[slots], zero, equal),
            NodeTable::Short { .. } => match table.short_row(at) {
                (row, None) => self.0.matches(0, index, row, zero, equal),
                // The parent is slot 0, the first slot an entry may hold.
                (row, Some(parent)) => self.0.matches_parented(index, row, parent.into(), zero, equal),
            },
        }
    }

    /// Whether record `index` holds the bits of `table`'s record `at` in every slot but the
    /// parent's (which renumbering moves), read in place.
    pub fn same_but_parent_in(&self, index: usize, table: NodeTable<'_>, at: usize) -> bool {
        let zero = |value: f64| value.to_bits() == 0;
        let equal = |a: f64, b: f64| a.to_bits() == b.to_bits();
        let slots = at * NODE_STRIDE..(at + 1) * NODE_STRIDE;
        match table {
            NodeTable::Double(table) => self.0.matches(1, index, &table[slots], zero, equal),
            NodeTable::Single(table) => self.0.matches(1, index, &table[slots], zero, equal),
            NodeTable::Short { .. } => self.0.matches(1, index, table.short_row(at).0, zero, equal),
        }
    }

    /// Slot `at` of record `index`.
    pub fn slot(&self, index: usize, at: usize) -> f64 {
        self.0.entries(index).map(|k| self.0.at(k)).find(|&(slot, _)| slot == at).map_or(0.0, |(_, value)| value)
    }

    /// Whether `other` is a copy sharing these entries.
    pub fn shares(&self, other: &KeptRecords) -> bool {
        Rc::ptr_eq(&self.0, &other.0)
    }

    /// Writes record `index` again (a copy sharing the entries gets its own first).
    pub fn set(&mut self, index: usize, record: &[f64]) {
        Rc::make_mut(&mut self.0).set(index, record);
    }
}

impl Entries {
    fn push(&mut self, record: &[f64]) {
        let before = self.values.len();
        self.append(record);
        let count = self.values.len() - before;
        let index = self.starts.len();
        self.starts.push(before as u32);
        self.counts.push(count as u8);
        self.shared.push(0);
        for earlier in index.saturating_sub(2)..index {
            if self.same_entries(earlier, before, count) {
                self.slots.truncate(before);
                self.values.truncate(before);
                self.starts[index] = self.starts[earlier];
                self.shared[index] = 1;
                self.shared[earlier] = 1;
                break;
            }
        }
    }

    /// Whether record `index` holds the `count` entries from `start` (none of them wide).
    fn same_entries(&self, index: usize, start: usize, count: usize) -> bool {
        let own = self.entries(index);
        own.len() == count
            && self.slots[own.clone()] == self.slots[start..start + count]
            && self.values[own] == self.values[start..start + count]
            && self.slots[start..start + count].iter().all(|slot| slot & WIDE == 0)
    }

    fn append(&mut self, record: &[f64]) {
        for (at, value) in record.iter().enumerate() {
            if value.to_bits() != 0 {
                let (slot, entry) = self.entry(at, *value);
                self.slots.push(slot);
                self.values.push(entry);
            }
        }
    }

    /// The slot byte and the entry of a value at slot `at`.
    fn entry(&mut self, at: usize, value: f64) -> (u8, u32) {
        // NaNs, infinities and subnormals are kept wide: their conversions are not relied on.
        let narrow = value as f32;
        if (narrow.is_normal() || narrow == 0.0) && (narrow as f64).to_bits() == value.to_bits() {
            return (at as u8, narrow.to_bits());
        }
        self.wide.push(value);
        (at as u8 | WIDE, (self.wide.len() - 1) as u32)
    }

    /// Entry k's slot and value.
    #[inline]
    fn at(&self, k: usize) -> (usize, f64) {
        let slot = self.slots[k];
        if slot & WIDE == 0 {
            (slot as usize, f32::from_bits(self.values[k]) as f64)
        } else {
            ((slot & !WIDE) as usize, self.wide[self.values[k] as usize])
        }
    }

    fn entries(&self, index: usize) -> core::ops::Range<usize> {
        let start = self.starts[index] as usize;
        start..start + self.counts[index] as usize
    }

    fn record(&self, index: usize) -> [f64; NODE_STRIDE] {
        let mut record = [0.0; NODE_STRIDE];
        for k in self.entries(index) {
            let (at, value) = self.at(k);
            record[at] = value;
        }
        record
    }

    /// Whether the slots from `first` on that record `index` leaves out are `zero` in `record` and
    /// the kept ones `equal`.
    fn matches<T: Copy + Into<f64>>(
        &self,
        first: usize,
        index: usize,
        record: &[T],
        zero: impl Fn(f64) -> bool,
        equal: impl Fn(f64, f64) -> bool,
    ) -> bool {
        let mut next = first;
        for k in self.entries(index) {
            let (at, value) = self.at(k);
            if at < first {
                continue;
            }
            if !record[next..at].iter().all(|value| zero((*value).into())) || !equal(record[at].into(), value) {
                return false;
            }
            next = at + 1;
        }
        record[next..].iter().all(|value| zero((*value).into()))
    }

    /// As matches over `record` with `parent` in its slot 0 (read in place, not copied).
    fn matches_parented<T: Copy + Into<f64>>(
        &self,
        index: usize,
        record: &[T],
        parent: f64,
        zero: impl Fn(f64) -> bool,
        equal: impl Fn(f64, f64) -> bool,
    ) -> bool {
        let mut entries = self.entries(index);
        match entries.clone().next().map(|k| self.at(k)) {
            Some((0, value)) => {
                if !equal(parent, value) {
                    return false;
                }
                entries.start += 1;
            }
            _ => {
                if !zero(parent) {
                    return false;
                }
            }
        }
        let mut next = 1;
        for k in entries {
            let (at, value) = self.at(k);
            if !record[next..at].iter().all(|value| zero((*value).into())) || !equal(record[at].into(), value) {
                return false;
            }
            next = at + 1;
        }
        record[next..].iter().all(|value| zero((*value).into()))
    }

    fn set(&mut self, index: usize, record: &[f64]) {
        let old = self.entries(index);
        let count = record.iter().filter(|value| value.to_bits() != 0).count();
        let shared = self.shared[index] != 0;
        if count == old.len() && !shared {
            let mut k = old.start;
            for (at, value) in record.iter().enumerate() {
                if value.to_bits() != 0 {
                    // A wide entry written again takes new room in `wide`; compaction drops the old.
                    let (slot, entry) = self.entry(at, *value);
                    self.slots[k] = slot;
                    self.values[k] = entry;
                    k += 1;
                }
            }
            self.compact_when_sparse();
            return;
        }
        if !shared {
            self.dropped += old.len();
        }
        self.starts[index] = self.values.len() as u32;
        self.counts[index] = count as u8;
        self.append(record);
        self.compact_when_sparse();
    }

    /// Compacts once most entries, or most wide values, are ones no record names (and as many as
    /// there are records: compacting walks every record, and shared entries leave few in use).
    fn compact_when_sparse(&mut self) {
        if self.dropped > (self.values.len() / 2).max(self.starts.len()) || (self.wide.len() > 64 && self.wide.len() > 2 * self.values.len()) {
            self.compact();
        }
    }

    fn compact(&mut self) {
        let mut slots = Vec::with_capacity(self.values.len() - self.dropped);
        let mut values = Vec::with_capacity(self.values.len() - self.dropped);
        let mut wide = Vec::new();
        // Records sharing entries share them again.
        let mut moved: std::collections::HashMap<(u32, u8), u32> = std::collections::HashMap::new();
        for index in 0..self.starts.len() {
            let entries = self.entries(index);
            if self.shared[index] != 0 {
                let key = (self.starts[index], self.counts[index]);
                if let Some(&start) = moved.get(&key) {
                    self.starts[index] = start;
                    continue;
                }
                moved.insert(key, values.len() as u32);
            }
            self.starts[index] = values.len() as u32;
            for k in entries {
                let slot = self.slots[k];
                slots.push(slot);
                if slot & WIDE == 0 {
                    values.push(self.values[k]);
                } else {
                    wide.push(self.wide[self.values[k] as usize]);
                    values.push((wide.len() - 1) as u32);
                }
            }
        }
        self.slots = slots;
        self.values = values;
        self.wide = wide;
        self.dropped = 0;
    }
}
