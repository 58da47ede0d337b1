// Interrupted-task recovery.
import { abortQueue } from './abort-state.js';
import { drainAbortQueue } from './abort.js';
import { scriptState } from './script-state.js';

export function resetInterruptedTask() {
  scriptState.taskGeneration++;
  scriptState.dispatchDepth = 0;
  scriptState.currentEventReference = undefined;
  scriptState.currentListenerEventReference = undefined;
}
export function recoverInterruptedTask() {
  resetInterruptedTask();
  abortQueue.generation = scriptState.taskGeneration;
  abortQueue.depth = 0;
  abortQueue.logicalDepth = 0;
  try {
    if (typeof scriptState.interruptedTaskRecovery === 'function') scriptState.interruptedTaskRecovery();
  } finally {
    drainAbortQueue();
  }
}
