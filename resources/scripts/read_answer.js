// Gives the answer kept under `key` by ask_user.js, in the same world: nothing while the
// dialog is still open.
(function (key) {
  var answers = globalThis.hxdAnswers;
  return answers ? answers[key] : undefined;
})
