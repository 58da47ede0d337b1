// The state the dispatch of events, the task-recovery hook and error reporting share across
// modules; each field says who writes it.
export const scriptState = {
  // Bumped when an interrupted task is reset (task recovery): work of an older generation is stale.
  taskGeneration: 0,
  // Nesting of dispatches under way (dispatch; reset by task recovery).
  dispatchDepth: 0,
  // The event being dispatched and the one whose listener runs, as weak references (dispatch;
  // cleared by task recovery).
  currentEventReference: undefined,
  currentListenerEventReference: undefined,
  // Set once the DOM installs its path hooks (event-path): dispatch then tracks the current event.
  currentEventTracking: false,
  // The reporter of listener errors as error events (rejection events install it).
  exceptionEventReporter: undefined,
  // The host's hook that recovers from an interrupted task (rejection events install it).
  interruptedTaskRecovery: undefined,
};
