// Cookies set by page scripts without a SameSite attribute get SameSite=None (and Secure
// on https pages), so that the applications embedded across sites keep their sign-ins.
// The browser refuses SameSite=None without Secure, so a cookie that cannot carry Secure
// (a plain one on an http page) is passed on as written rather than lost.
(function () {
  try {
    if (window.__HXD_COOKIE_SHIM__) return;
    Object.defineProperty(window, "__HXD_COOKIE_SHIM__", { value: true });
    var desc = Object.getOwnPropertyDescriptor(Document.prototype, "cookie");
    if (!desc || !desc.set) return;
    var previousSet = desc.set;
    Object.defineProperty(Document.prototype, "cookie", {
      configurable: true,
      enumerable: desc.enumerable,
      get: desc.get,
      set: function (v) {
        try {
          if (typeof v === "string" && v !== "" && !/(^|;\s*)samesite\s*=/i.test(v)) {
            var secure = /(^|;\s*)secure($|;|\s)/i.test(v);
            if (!secure && location.protocol === "https:") {
              v = v.replace(/\s+$/, "") + "; Secure";
              secure = true;
            }
            if (secure) v = v.replace(/\s+$/, "") + "; SameSite=None";
          }
        } catch (e) {}
        return previousSet.call(this, v);
      },
    });
  } catch (e) {}
})();
