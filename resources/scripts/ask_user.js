// Puts the client's question to the user as a confirmation dialog and keeps the answer
// under the question's own key, where the client reads it. Called in a world of the page
// that the page's scripts cannot reach, so neither `confirm` nor the kept answer is
// theirs. The dialog holds the page until it is answered: it opens from a task of its
// own, and the call that asks returns at once.
(function (key, question) {
  var answers = globalThis.hxdAnswers || (globalThis.hxdAnswers = {});
  setTimeout(function () {
    answers[key] = confirm(question);
  }, 0);
  return true;
})
