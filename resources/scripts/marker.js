// Announces the client to the pages of the web desktop. The HXD_FILL_ names are filled in
// by the client with JavaScript literals before the text is used.
;(function () {
  try {
    if (!window.__HALVIX_DESKTOP__) {
      Object.defineProperty(window, "__HALVIX_DESKTOP__", {
        value: HXD_FILL_MARKER,
        configurable: false,
        enumerable: false,
        writable: false,
      });
    }
    if (!window.__HXD_DOC_REFERRER__ && HXD_FILL_REFERRER) {
      Object.defineProperty(window, "__HXD_DOC_REFERRER__", {
        value: HXD_FILL_REFERRER,
        configurable: false,
        enumerable: false,
        writable: false,
      });
    }
  } catch (e) {}
  try {
    HXD_FILL_COOKIE_SHIM;
  } catch (e) {}
})();
