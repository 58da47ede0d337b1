// Retained paint: frames whose only changes are opacities, filters or transforms of elements that
// already own an effect node or a transform space patch the node records and touch no display item.

const externalSourceItemKinds = new SetCtor(['image', 'raster-canvas', 'background-image']);

function indexPaintDependencies() {
  const external = [];
  const scalarIndices = new MapCtor();
  for (let i = 0; i < displayItems.length; i++) {
    const item = displayItems[i];
    if (SetHas(externalSourceItemKinds, item.kind)) listAppend(external, i);
    if (item.scrollbar === true) MapSet(scalarIndices, item, i);
  }
  paintDependencies = { external, scalarIndices, compatible: false };
}

// Style-only changes to effect nodes: new opacities and filters, recorded for the node-only write.
function applyStylePaint(patch) {
  if (patch.retainPaint === false) return;
  const filters = patch.filterChanges === undefined ? [] : patch.filterChanges;
  for (let i = 0; i < filters.length; i++) {
    const node = effectNodes[filters[i][0] - 1];
    if (node === undefined) continue;
    node.filter = filters[i][1];
    if (node.filter !== null && node.filter.transform === undefined) node.filter.transform = 0;
    listAppend(pendingFilterRecords, filters[i][0] - 1);
    listAppend(pendingEffectRecords, filters[i][0] - 1);
  }
  const changes = patch.effectChanges === undefined ? [] : patch.effectChanges;
  if (changes.length > 0) {
    for (let i = 0; i < changes.length; i++) {
      const node = effectNodes[changes[i][0] - 1];
      if (node === undefined) continue;
      node.opacity = clampUnit(changes[i][1]);
      listAppend(pendingEffectRecords, changes[i][0] - 1);
    }
    composeEffects();
  }
}

// The effect node an element owns for an opacity change, or 0 (the change then needs a rebuild).
function ownedEffectNode(state) {
  const id = WeakMapGet(effectOwners, state);
  return id === undefined ? 0 : id;
}

// Whether the node records alone can carry the patch; on success the next write is node-only.
function retainPropertyPaint(patch) {
  if (patch.retainPaint === false || patch.allDeltasInMovingSet === false) return false;
  if (encodedDisplayListData === null || encodedDisplayListData !== displayListData) return false;
  if (paintDependencies === null || !paintDependencies.compatible) return false;
  const filters = patch.filterChanges === undefined ? [] : patch.filterChanges;
  for (let i = 0; i < filters.length; i++) {
    const node = effectNodes[filters[i][0] - 1];
    // A filter that gains or loses operations moves the filter table: only a rebuild renumbers it.
    if (node === undefined || node.filter === null || node.filterWritten !== node.filter.operations.length) return false;
  }
  const changes = patch.effectChanges === undefined ? [] : patch.effectChanges;
  for (let i = 0; i < changes.length; i++) {
    // An element without its own node needs one: only a rebuild makes it.
    if (effectNodes[changes[i][0] - 1] === undefined) return false;
  }
  const moving = patch.transformChanges === undefined ? [] : patch.transformChanges;
  if (moving.length > 0) {
    if (encodedTransformFallback) return false;
    for (let i = 0; i < moving.length; i++) {
      const [state, local] = moving[i];
      let space = 0;
      for (let s = 0; s < transformSpaces.length; s++) if (transformSpaces[s].element === state) space = s + 1;
      if (space === 0 || local === null || !finiteAffine(local)) return false;
      for (let e = 0; e < effectNodes.length; e++) {
        const mask = effectNodes[e].mask;
        if (mask !== null && mask !== undefined && mask.transform >= space) return false;
      }
      const box = paintBoxOf(state);
      const scroll = box === undefined ? zeroScroll : boxPaint(box).paintScroll;
      transformSpaces[space - 1].local = affine(local.a, local.b, local.c, local.d,
        local.e + local.a * scroll.x + local.c * scroll.y - scroll.x, local.f + local.b * scroll.x + local.d * scroll.y - scroll.y);
    }
    // Recompose every space (parents first) and rewrite the encoded nodes whose matrices moved.
    for (let id = 1; id <= transformSpaces.length; id++) {
      const space = transformSpaces[id - 1];
      composedTransforms[id] = multiplyAffine(composedTransforms[space.parent], space.local);
      inverseTransforms[id] = invertAffine(composedTransforms[id]);
      const node = encodedTransformIds[id];
      const parentNode = encodedTransformIds[space.parent];
      const local = multiplyAffine(transformFolded[space.parent], space.local);
      if (!finiteAffine(local)) return false;
      if (node !== parentNode && node > 0) {
        const record = transformNodes[node - 1];
        const previous = record.local;
        if (previous.a !== local.a || previous.b !== local.b || previous.c !== local.c || previous.d !== local.d ||
            previous.e !== local.e || previous.f !== local.f) {
          record.local = local;
          listAppend(pendingTransformRecords, node - 1);
        }
        encodedComposedTransforms[node] = multiplyAffine(encodedComposedTransforms[parentNode], local);
        encodedInverseTransforms[node] = invertAffine(encodedComposedTransforms[node]);
      } else {
        transformFolded[id] = local;
      }
    }
    propertyTreeRevision++;
    encodedTreeRevision = propertyTreeRevision;
    transformPatchCount++;
  }
  if (patch.effectChanges !== undefined && patch.effectChanges.length > 0) opacityPatchCount++;
  nodeOnlyPaint = true;
  nodeOnlyPaintCount++;
  return true;
}
