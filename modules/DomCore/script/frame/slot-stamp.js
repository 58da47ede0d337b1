// A base class whose constructor returns the object it is given, so that a subclass stamps its
// private fields on an object made elsewhere (a node, a matrix) and reads them with a brand check.
// Needs nothing of the realm: the worker's interfaces use it too.
class SlotStamp {
  constructor(object) {
    return object;
  }
}
export { SlotStamp };
