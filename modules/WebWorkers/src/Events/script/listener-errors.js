// Listener-error reporting. Owns the generation of the task whose error is being reported, so
// that a failing reporter does not report itself.
import { nativeReportListenerError } from './bootstrap.js';
import { ErrorConstructor, StringConstructor } from './intrinsics.js';
import { exceptionFrame } from './stack-frames.js';
import { scriptState } from './script-state.js';

let reportingException = -1;

export function reportExceptionEvent(reporter, error, reportingStack) {
  if (typeof reporter !== 'function') return false;
  if (reportingException === scriptState.taskGeneration) return false;
  reportingException = scriptState.taskGeneration;
  try {
    return reporter(error, reportingStack);
  } finally {
    reportingException = -1;
  }
}
export function reportListenerError(error, cause, reportingStack) {
  if (cause === undefined) cause = 'listener-exception';
  if (scriptState.exceptionEventReporter !== undefined && reportExceptionEvent(scriptState.exceptionEventReporter, error, reportingStack)) return;
  let message = 'Uncaught exception in event listener';
  let stack = reportingStack === undefined ? '' : reportingStack;
  try {
    if (error instanceof ErrorConstructor) {
      message = StringConstructor(error.name) + ': ' + StringConstructor(error.message);
      const errorStack = error.stack;
      if (typeof errorStack === 'string' && (reportingStack === undefined || exceptionFrame(errorStack, error) !== undefined)) {
        stack = errorStack;
      }
    } else {
      message = StringConstructor(error);
    }
  } catch (ignored) {}
  if (typeof stack !== 'string') stack = StringConstructor(stack);
  if (cause === 'listener-exception') nativeReportListenerError(message, stack);
  else nativeReportListenerError(message, stack, cause);
}
