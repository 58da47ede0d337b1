// Live ranges: boundary points that follow tree mutations.
const liveRanges = newList();
function rangesInsertedSteps(parent, inserted) {}
function rangesRemovingSteps(parent, node, index) {}
function rangesRemovingAllSteps(parent) {}
