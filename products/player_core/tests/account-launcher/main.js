// Signs in, sends feedback, reports the first library game, signs out, signs in again and deletes
// the account, logging each step's outcome as "account: <step> ok" or its code and message.
const library = /*@LIBRARY@*/[];
const L = globalThis.tovarinLauncherV2;
const say = (text) => console.log('account: ' + text);
const step = (name, promise) =>
  promise.then(() => say(name + ' ok'), (e) => say(name + ' ' + e.code + ' ' + e.message));
const status = () => { const a = L.account(); say('status ' + a.status + (a.email ? ' ' + a.email : '')); };
const game = library.length > 0 ? library[0].id : 'none';
(async () => {
  await step('sign-in', L.signIn({email: 'ada@example.test', password: 'pw-ada-1234'}));
  status();
  await step('feedback', L.submitFeedback({gameId: game, sentiment: 'positive', comment: 'fun', feedbackEpoch: 4}));
  await step('report', L.reportGame({gameId: game, reason: 'cheating', detail: 'seen twice'}));
  await step('sign-out', L.signOut());
  status();
  await step('sign-in again', L.signIn({email: 'ada@example.test', password: 'pw-ada-1234'}));
  await step('delete', L.deleteAccount());
  status();
  await step('sign-in after deletion', L.signIn({email: 'ada@example.test', password: 'pw-ada-1234'}));
  say('done');
})();
