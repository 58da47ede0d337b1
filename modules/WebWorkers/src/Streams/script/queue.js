// The chunk queue of readable and writable streams.
// Queue with a head index: compacted once the head reaches 64 and half the array is dead.
export function newQueue() { return { items: [], head: 0 }; }
export function queueLength(q) { return q.items.length - q.head; }
export function queuePush(q, value) { q.items[q.items.length] = value; }
export function queuePeek(q) { return q.items[q.head]; }
export function queueShift(q) {
  const value = q.items[q.head];
  q.items[q.head] = undefined;
  q.head++;
  if (q.head === q.items.length) {
    q.items = [];
    q.head = 0;
  } else if (q.head >= 64 && q.head * 2 >= q.items.length) {
    const live = [];
    for (let i = q.head; i < q.items.length; i++) live[live.length] = q.items[i];
    q.items = live;
    q.head = 0;
  }
  return value;
}
export function queueClear(q) { q.items = []; q.head = 0; }
