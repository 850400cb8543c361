// Re-applies the script bundle to every window of the frame tree that lacks it, reached
// from the top through iframe elements; evaluates to the number of windows patched.
(function () {
  var patched = 0;
  var bundle = HXD_FILL_BUNDLE;
  var visit = function (w) {
    try {
      if (!w.__HXD_COOKIE_SHIM__) {
        w.eval(bundle);
        patched++;
      }
      var frames = w.document.querySelectorAll("iframe");
      for (var i = 0; i < frames.length; i++) {
        try {
          visit(frames[i].contentWindow);
        } catch (e) {}
      }
    } catch (e) {}
  };
  try {
    visit(window);
    return patched;
  } catch (e) {
    return -1;
  }
})();
