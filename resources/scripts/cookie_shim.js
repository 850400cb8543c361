// Cookies set by page scripts without a SameSite attribute get SameSite=None (and Secure
// on https pages), so that the applications embedded across sites keep their sign-ins.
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
            if (!/(^|;\s*)secure($|;|\s)/i.test(v) && location.protocol === "https:") {
              v = v.replace(/\s+$/, "") + "; Secure";
            }
            v = v.replace(/\s+$/, "") + "; SameSite=None";
          }
        } catch (e) {}
        return previousSet.call(this, v);
      },
    });
  } catch (e) {}
})();
