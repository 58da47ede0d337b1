// The mixed object graph that the clone benchmark clones: the kind of state a game hands to a
// worker or keeps as a snapshot. Shared by the native benchmark and the Node comparison script.
globalThis.makeCloneGraph = () => {
  const kinds = ['player', 'enemy', 'pickup', 'prop', 'trigger'];
  const tags = new Set();
  const entities = [];
  for (let i = 0; i < 200; ++i) {
    const kind = kinds[i % kinds.length];
    const entity = {
      id: i,
      name: `${kind}-${i}`,
      kind,
      alive: i % 7 !== 0,
      position: { x: i * 1.5, y: -i / 3, z: 0.25 },
      velocity: [Math.sin(i), Math.cos(i), 0],
      tags: [kind, `zone-${i % 12}`],
      transform: new Float32Array(16).fill(i),
      spawnedAt: new Date(1700000000000 + i * 1000),
      inventory: i % 3 === 0 ? new Map([['coins', i], ['keys', [i % 2, i % 5]]]) : null,
    };
    entity.tags.forEach((tag) => tags.add(tag));
    entities.push(entity);
  }
  const byId = new Map(entities.map((entity) => [entity.id, entity]));
  const level = {
    title: 'Mixed graph',
    seed: 123456789n,
    entities,
    byId,
    tags,
    tiles: new Uint16Array(64 * 64).map((_, i) => i % 97),
    audio: new ArrayBuffer(32 * 1024),
    pattern: /zone-(\d+)/g,
    failures: [new RangeError('out of bounds'), new TypeError('bad kind')],
  };
  level.self = level;
  return level;
};
